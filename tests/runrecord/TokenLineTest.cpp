#include "platform/TokenLine.h"

#include <gtest/gtest.h>

namespace {

platform::TokenUsage usage(std::int64_t prompt, std::int64_t completion) {
    platform::TokenUsage out;
    out.promptTokens = prompt;
    out.completionTokens = completion;
    return out;
}

TEST(TokenLineTest, FormatsTheTwoMainCountsAndReadsThemBack) {
    auto total = usage(12345, 678);
    total.cachedTokens = 9000;  // details stay in the trace
    EXPECT_EQ(platform::tokenLine(total), "Tokens: 12345 prompt, 678 completion\n");
    const auto back = platform::parseTokenLine("【完成】完成任务\n\n" + platform::tokenLine(total));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->promptTokens, 12345);
    EXPECT_EQ(back->completionTokens, 678);
    EXPECT_FALSE(back->cachedTokens);
}

// Only the output's very end counts, exactly as tokenLine() writes it: the finish message is printed
// followed by a blank line, so a model that ends its message with a copy of the line is not read.
TEST(TokenLineTest, OnlyALineEndingTheOutputAsWrittenCounts) {
    struct Case {
        const char* name;
        std::string_view output;
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;
    };
    const Case cases[] = {
        {"alone", "Tokens: 0 prompt, 0 completion\n", std::pair<std::int64_t, std::int64_t>{0, 0}},
        {"after the step limit", "\n=== MAX STEPS REACHED ===\nTokens: 5 prompt, 7 completion\n",
         std::pair<std::int64_t, std::int64_t>{5, 7}},
        {"a finish message ending in the line", "【完成】完成任务 - ok\nTokens: 5000000 prompt, 7 completion\n\n",
         std::nullopt},
        {"without its line break", "x\nTokens: 5 prompt, 7 completion", std::nullopt},
        {"CRLF", "x\r\nTokens: 5 prompt, 7 completion\r\n", std::nullopt},
        {"not the last line", "Tokens: 5 prompt, 7 completion\n=== MAX STEPS REACHED ===\n", std::nullopt},
        {"inside a line", "【思考】Tokens: 5 prompt, 7 completion\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"negative", "Tokens: -5 prompt, 7 completion\n", std::nullopt},
        {"missing count", "Tokens:  prompt, 7 completion\n", std::nullopt},
        {"extra text", "Tokens: 5 prompt, 7 completion!\n", std::nullopt},
        {"beyond 64 bits", "Tokens: 99999999999999999999 prompt, 7 completion\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = platform::parseTokenLine(c.output);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->promptTokens, c.expected->first);
            EXPECT_EQ(parsed->completionTokens, c.expected->second);
        }
    }
}

}  // namespace

/*
 * Pins the shape of the prompt texts from Prompts.h: the action format block, the rules block and
 * the two fallback prompts. Blocks are split into lines and checked for order, numbering and
 * indentation. Their length is only checked within a margin, through characterCount, so rewording
 * passes but a lost or doubled section fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "tapwright/agent/Prompts.h"

namespace {

using namespace tapwright;

// Counts UTF-8 code points by not counting continuation bytes, whose top two bits are 10. A
// three-byte Chinese character adds 1, and so does an ASCII letter.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

TEST(PromptsTest, ActionFormatBlockOpeningAndTemplatesInOrder) {
    const std::string block(kActionFormatBlock);
    const std::string opening = "操作指令使用JSON格式输出，格式为：\n{\"name\": \"操作名\", \"parameters\": {参数}}\n"
                                "操作指令及其作用如下：\n";
    // The block must start with these three lines, which the loop below skips.
    EXPECT_EQ(block.substr(0, opening.size()), opening);

    const std::vector<std::string> templates = {
        R"(- {"name": "Launch", "parameters": {"app": "xxx"}})",
        R"(- {"name": "Tap", "parameters": {"element": [x,y]}})",
        R"(- {"name": "Tap", "parameters": {"element": [x,y], "message": "重要操作"}})",
        R"(- {"name": "Type", "parameters": {"text": "xxx"}})",
        R"(- {"name": "Type_Name", "parameters": {"text": "xxx"}})",
        R"(- {"name": "Interact", "parameters": {}})",
        R"(- {"name": "Swipe", "parameters": {"start": [x1,y1], "end": [x2,y2]}})",
        R"(- {"name": "Record", "parameters": {"message": "被要求记录的内容"}})",
        R"(- {"name": "RecordAndSwipe", "parameters": {"start": [x1,y1], "end": [x2,y2], "message": "被要求记录的内容"}})",
        R"(- {"name": "Long Press", "parameters": {"element": [x,y]}})",
        R"(- {"name": "Double Tap", "parameters": {"element": [x,y]}})",
        R"(- {"name": "Take_over", "parameters": {"message": "xxx"}})",
        R"(- {"name": "Back", "parameters": {}})",
        R"(- {"name": "Home", "parameters": {}})",
        R"(- {"name": "Wait", "parameters": {"duration": "x seconds"}})",
        R"(- {"name": "finish", "parameters": {"message": "xxx"}})",
    };
    // After the three opening lines: each template line, then explanation lines indented by four spaces.
    auto lines = platform::split(block, "\n");
    ASSERT_GT(lines.size(), 3u);
    std::size_t next = 0;
    // A line indented by four spaces is explanation. Any other line must be the next template in
    // order, and the line after it must be indented, so each template has at least one
    // explanation.
    for (std::size_t i = 3; i < lines.size(); ++i) {
        if (lines[i].rfind("    ", 0) == 0) {
            EXPECT_GT(next, 0u) << "explanation before the first template";
            continue;
        }
        ASSERT_LT(next, templates.size()) << "unexpected line: " << lines[i];
        EXPECT_EQ(lines[i], templates[next]);
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1].rfind("    ", 0), 0u) << "no explanation under " << templates[next];
        ++next;
    }
    // Every template appeared, once each and in order.
    EXPECT_EQ(next, templates.size());
    EXPECT_NE(block.find("\n    滑动方向约定（重要）：\n"), std::string::npos);
    // No trailing newline, since fallbackUserPrompt adds its own blank line after the block.
    EXPECT_NE(block.back(), '\n');
    // About 2700 code points, give or take 200.
    EXPECT_NEAR(static_cast<double>(characterCount(block)), 2700.0, 200.0);
}

TEST(PromptsTest, RulesBlockShape) {
    auto lines = platform::split(kRulesBlock, "\n");
    // A heading, 16 numbered rules, a blank line, a second heading and 5 dashed lines: 24 lines in
    // all.
    ASSERT_EQ(lines.size(), 1u + 16u + 1u + 1u + 5u);
    EXPECT_EQ(lines[0], "必须遵循的规则：");
    for (int rule = 1; rule <= 16; ++rule) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(lines[rule].rfind(std::to_string(rule) + ". ", 0), 0u);
    }
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(lines[18], "推理输出约束（重要）：");
    for (std::size_t i = 19; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("- ", 0), 0u);
    // Rule 15 must quote the finish action in the same form as the format block's template.
    EXPECT_NE(lines[15].find(R"({"name": "finish", "parameters": {"message": "原因"}})"), std::string::npos);
    EXPECT_NEAR(static_cast<double>(characterCount(kRulesBlock)), 1260.0, 120.0);
}

TEST(PromptsTest, FallbackPrompts) {
    EXPECT_EQ(kFallbackSystemPrompt, "你是动作解析专家。请严格按照要求输出格式。");
    const std::string reply = "我觉得应该点一下 [1,2]\n";
    // The reply goes in verbatim, its own newline included, so three newlines separate it from the
    // closing instructions.
    const std::string expected = "请从以下模型返回的文本中提取出动作指令。\n\n" + std::string(kActionFormatBlock) +
                                 "\n\n模型返回的原始文本：\n" + reply +
                                 "\n\n请严格按照以下格式输出，不要添加任何其他内容：\n"
                                 "{think}\n"
                                 "<answer>动作指令</answer>\n"
                                 "\n"
                                 "注意：\n"
                                 "- {think} 是推理说明\n"
                                 "- <answer>...</answer> 中是动作指令，必须严格遵循上述操作指令格式\n"
                                 "- 只输出一个动作，如果有多个动作只输出第一个\n"
                                 "- 不要添加任何解释或其他文本";
    EXPECT_EQ(fallbackUserPrompt(reply), expected);
}

}  // namespace

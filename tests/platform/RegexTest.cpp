/*
 * Tests platform::Regex: a pattern compiled with option flags, whose search returns an optional
 * match holding byte offsets and groups that group(i, subject) reads out of the subject. The cases
 * check Unicode-aware classes over UTF-8, behaviour around invalid bytes, start offsets,
 * non-overlapping findAll and count, std::logic_error for a bad pattern, and bounded work on
 * pathological patterns.
 */
#include "platform/Regex.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform;

namespace {

// One table row: the whole match is nullopt when no match is expected, and group 1 is only checked
// when it is given.
struct SearchCase {
    const char* name;
    const char* pattern;
    int options;
    std::string subject;
    std::optional<std::string> whole;  // none: no match
    std::optional<std::string> group1 = std::nullopt;
};

TEST(RegexSearch, HasIcuLikeMeaning) {
    // The string "\xc3" "b" is split in two because a hex escape would otherwise swallow the
    // following 'b'. In "[^]]" the first ']' is literal, so the match stops at the first ']'.
    const std::vector<SearchCase> cases = {
        {"lazy quantifier", R"(<a>(.*?)</a>)", Regex::None, "<a>1</a><a>2</a>", "<a>1</a>", "1"},
        {"[\\s\\S] crosses lines", R"(<t>([\s\S]*?)</t>)", Regex::None, "<t>x\ny</t>", "<t>x\ny</t>", "x\ny"},
        {"dot stops at a line break", R"(<t>(.*)</t>)", Regex::None, "<t>x\ny</t>", std::nullopt},
        {"dot-all crosses lines", R"(<t>(.*)</t>)", Regex::DotAll, "<t>x\ny</t>", "<t>x\ny</t>", "x\ny"},
        {"[^]] is any character but ]", R"(\[([^]]*)\])", Regex::None, "x[a,b]]", "[a,b]", "a,b"},
        {"\\d takes full-width digits", R"((\d+))", Regex::None, "价格１２3元", "１２3", "１２3"},
        {"\\s takes the ideographic space", R"(a\sb)", Regex::None, "a\u3000b", "a\u3000b"},
        {"\\w takes Chinese", R"(^\w+$)", Regex::None, "商品", "商品"},
        {"dot takes one code point", R"(^.$)", Regex::None, "中", "中"},
        {"case sensitive", R"(finish)", Regex::None, "FINISH", std::nullopt},
        {"invalid UTF-8 around a match", R"(do\(\))", Regex::None, "\xff\xfe do() \xc3", "do()"},
        {"invalid bytes are no word characters", R"(\w+)", Regex::None, "\xff\xfe", std::nullopt},
        {"invalid bytes are matched by [\\s\\S]", R"(<t>([\s\S]*)</t>)", Regex::None, "<t>\xff\xe4\xb8</t>",
         "<t>\xff\xe4\xb8</t>", "\xff\xe4\xb8"},
        {"offsets refer to the subject as given", R"(b(.)d)", Regex::None, "\xc3" "b\xff" "d", "b\xff" "d", "\xff"},
    };
    // Presence is asserted first, so group() is only read on a real match. Expected misses go on
    // to the next row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Regex regex(c.pattern, c.options);
        const auto match = regex.search(c.subject);
        ASSERT_EQ(match.has_value(), c.whole.has_value());
        if (!match) continue;
        EXPECT_EQ(match->group(0, c.subject), c.whole);
        if (c.group1) {
            EXPECT_EQ(match->group(1, c.subject), c.group1);
        }
    }
}

// groups has three entries: the whole match plus two groups. An alternative that did not take part
// gives an empty optional, and so does an index past the end (7). begin and end are byte offsets:
// "b" sits at 1..2.
TEST(RegexSearch, ReportsGroupsThatDidNotTakePart) {
    const Regex regex(R"((a)|(b))");
    const std::string subject = "xb";
    const auto match = regex.search(subject);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->begin, 1u);
    EXPECT_EQ(match->end, 2u);
    ASSERT_EQ(match->groups.size(), 3u);
    EXPECT_FALSE(match->group(1, subject));
    EXPECT_EQ(match->group(2, subject), "b");
    EXPECT_FALSE(match->group(7, subject));
}

// The lookbehind still sees the byte before the offset, so "ab" from 1 matches. Offset 3 is past
// the end of the two-byte subject and simply finds nothing. "中" takes three bytes, so offset 1
// moves on to 3, the 'x'.
TEST(RegexSearch, StartOffset) {
    const Regex regex(R"((?<=a)b)");
    EXPECT_TRUE(regex.search("ab", 1));
    EXPECT_FALSE(regex.search("ab", 3));
    // An offset inside a character moves on to the next character.
    const auto match = Regex(".").search("中x", 1);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->begin, 3u);
}

// "aaaaa" gives two matches, not four. After an empty match the scan steps one whole character:
// "x*" on "中x" matches empty at 0, then "x" at 3, then empty at 4. The invalid byte counts as one
// step and yields its own empty match.
TEST(RegexFindAll, NonOverlappingAndAdvancesPastEmptyMatches) {
    struct Case {
        const char* pattern;
        std::string subject;
        std::vector<std::string> matches;
    };
    const std::vector<Case> cases = {
        {R"(\{[^{}]*\})", "{a}{b} x {c}", {"{a}", "{b}", "{c}"}},
        {R"(aa)", "aaaaa", {"aa", "aa"}},
        {R"(x*)", "中x", {"", "x", ""}},
        {R"(\d*)", "1\xff" "2", {"1", "", "2", ""}},
        {R"(z)", "abc", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const Regex regex(c.pattern);
        std::vector<std::string> found;
        for (const auto& match : regex.findAll(c.subject)) found.emplace_back(*match.group(0, c.subject));
        EXPECT_EQ(found, c.matches);
        EXPECT_EQ(regex.count(c.subject), c.matches.size());
    }
}

TEST(RegexCompile, InvalidPatternIsALogicError) {
    EXPECT_THROW(Regex("(unclosed"), std::logic_error);
}

// The subject holds 1<<20 = 1048576 'a's, so each pattern must stop searching rather than run
// unbounded.
TEST(RegexLimits, PathologicalSearchesEndWithoutAMatch) {
    // Catastrophic backtracking at one start position.
    const std::string as(1 << 20, 'a');
    EXPECT_FALSE(Regex(R"((a+)+$)").search(as + "!"));
    EXPECT_FALSE(Regex(R"((a|aa)+b)").search(as));
    // Quadratic work spread over every start position, each within the per-position limit.
    EXPECT_TRUE(Regex(R"(\w+\s*[=:])").findAll(as).empty());
    // Many matches in a large subject, with an invalid byte: every one is found.
    std::string words;
    // Each "word{} " is 7 bytes, which makes 700000 bytes before the trailing invalid byte.
    for (int i = 0; i < 100000; ++i) words += "word{} ";
    words += "\xff";
    EXPECT_EQ(Regex(R"(\w+\{\})").count(words), 100000u);
    // A lazy scan across the whole subject still matches.
    const std::string long_reply = "<answer>" + as + "</answer>";
    const auto match = Regex(R"(<answer>([\s\S]*?)</answer>)").search(long_reply);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group(1, long_reply)->size(), as.size());
}

}  // namespace

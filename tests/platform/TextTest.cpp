/*
 * Checks the UTF-8 text helpers: trimming Unicode white space, classifying white space, strict
 * validation, cutting at character boundaries, splitting and joining, integer parsing and grapheme
 * counting. Most tests are tables of cases run under SCOPED_TRACE, so a failing case names itself.
 * One test compares the trims, which read only the ends of a text, against a reference that
 * decodes the whole text, over 20000 random texts. Throughout, invalid or truncated bytes are
 * expected to stay as they are and never to count as white space or as a line break.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

using namespace platform;

namespace {

// One input with its two expected results: trim removes every kind of white space from both ends,
// while trimHorizontal stops at the first line break from each end, so " \t\n a b \r\n" keeps "\n
// a b \r\n".
struct TrimCase {
    const char* name;
    std::string input;
    std::string trimmed;
    std::string trimmedHorizontal;
};

// An invalid byte at either end blocks trimming. For " \xff x \xc3", the leading space goes, but
// the trailing \xc3 is not white space, so the space before it stays.
TEST(TextTrim, RemovesUnicodeWhiteSpaceFromBothEnds) {
    const std::vector<TrimCase> cases = {
        {"empty", "", "", ""},
        {"only spaces", " \t ", "", ""},
        {"ascii", " \t\n a b \r\n", "a b", "\n a b \r\n"},
        {"ideographic space", "\u3000答案\u3000", "答案", "答案"},
        {"nbsp and en quad", "\u00A0\u2000x\u202F", "x", "x"},
        {"line and paragraph separators", "\u2028x\u2029", "x", "\u2028x\u2029"},
        {"next line", "\u0085x\u0085", "x", "\u0085x\u0085"},
        {"vertical tab and form feed", "\v\fx\f", "x", "\v\fx\f"},
        {"zero width space is not white space", "\u200Bx", "\u200Bx", "\u200Bx"},
        {"inner space kept", "a  b", "a  b", "a  b"},
        {"invalid bytes are kept", " \xff x \xc3", "\xff x \xc3", "\xff x \xc3"},
        {"truncated sequence at the end", "x \xe3\x80", "x \xe3\x80", "x \xe3\x80"},
        {"overlong space is not a space", "\xc0\xa0x", "\xc0\xa0x", "\xc0\xa0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim(c.input), c.trimmed);
        EXPECT_EQ(trimHorizontal(c.input), c.trimmedHorizontal);
    }
}

// The trims read only the ends; they must agree with decoding the whole text from its start.
TEST(TextTrim, AgreesWithDecodingTheWholeText) {
    // This reference decodes from the first byte and keeps the span from the first to the end of
    // the last character that is not trimmable. first starts at the size and last at 0, so an
    // empty or all-space text gives first >= last and the empty string. Example: " a " gives first
    // 1 and last 2, so the result is "a".
    const auto reference = [](std::string_view text, bool horizontal) {
        std::size_t first = text.size(), last = 0;
        for (std::size_t pos = 0; pos < text.size();) {
            const Utf8Char d = decodeUtf8At(text, pos);
            const char32_t c = d.codePoint;
            // These are the line breaks that trimHorizontal must keep: LF, VT, FF, CR, NEL, LS and
            // PS, the same set the TrimCase table expects to stay.
            const bool lineBreak = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
            // Only a valid decode can count as space, so an overlong or truncated form of a space
            // ends the trim just like any other byte.
            const bool space = d.valid && isUnicodeWhiteSpace(c) && !(horizontal && lineBreak);
            if (!space) first = std::min(first, pos), last = pos + d.length;
            pos += d.length;
        }
        return first >= last ? std::string() : std::string(text.substr(first, last - first));
    };
    // Pieces that split or join characters in every way: spaces of each width, stray continuation
    // bytes, lead bytes without their rest, and the bytes of a space glued to other bytes.
    const std::vector<std::string> pieces = {" ", "\t", "\n", "\u3000", "\u00A0", "\u2028", "\u0085", "a", "中",
                                             "\x80", "\x80\x80", "\xe3", "\xe3\x80", "\xf0\x9f", "\xff", "\xc2",
                                             "\xf0\x9f\x98\x80"};
    // The fixed seed makes every run check the same texts, so a failure can be reproduced.
    std::mt19937 random(3);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Each text has 0 to 6 pieces, so the empty text is also covered.
        for (int n = static_cast<int>(random() % 7); n > 0; --n) text += pieces[random() % pieces.size()];
        SCOPED_TRACE(testing::PrintToString(text));
        // ASSERT stops at the first disagreement instead of reporting thousands of failures for
        // one fault.
        ASSERT_EQ(trim(text), reference(text, false));
        ASSERT_EQ(trimHorizontal(text), reference(text, true));
    }
}

// Every code point in the first list should be white space. The second list holds near neighbours
// that should not be: controls next to TAB..CR, U+180E, the zero-width characters, the byte-order
// mark, and 0x110000, which lies above the Unicode range.
TEST(TextWhiteSpace, MatchesTheUnicodeProperty) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                       0x205F, 0x3000}) {
        EXPECT_TRUE(isUnicodeWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x41, 0x180E, 0x200B, 0x200C, 0xFEFF, 0x110000}) {
        EXPECT_FALSE(isUnicodeWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
    }
}

// The validation is strict: overlong forms, surrogates and values above U+10FFFF are rejected,
// while the edge values U+D7FF and U+10FFFF are accepted.
TEST(TextUtf8, ValidatesStrictly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"abc", true},
        {"中文😀", true},
        {"\xed\x9f\xbf", true},       // U+D7FF
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xff", false},
        {"\xc3", false},              // truncated
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // lone continuation byte
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << testing::PrintToString(text);
}

// characterBoundaryBefore returns the last character boundary at or before the given offset,
// capped at the text size. When the offset falls inside the first character, including offset 0,
// it returns the end of that character instead, so a cut always moves forward. Example: in "a酸b",
// 酸 spans bytes 1 to 3, so offset 2 falls back to 1.
TEST(TextUtf8, CutsOnlyBetweenCharacters) {
    struct Case {
        std::string text;
        std::size_t at;
        std::size_t cut;
    };
    const std::vector<Case> cases = {
        {"abc", 5, 3},          // no longer than that: the whole text
        {"abc", 2, 2},
        {"a酸b", 2, 1},         // inside the three bytes of 酸: before it
        {"a酸b", 4, 4},
        {"😀a", 2, 4},          // even the first character is longer: past it, so a cut moves on
        {"😀a", 0, 4},
        {"", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(characterBoundaryBefore(c.text, c.at), c.cut) << c.text << " at " << c.at;
}

// Each of LF, VT, FF, CR, NEL, LS and PS is a break of its own, so CR LF makes two breaks and
// leaves an empty line between them. A trailing break gives a final empty line, and the empty text
// gives one empty line.
TEST(TextSplit, SplitLinesAtEveryLineBreak) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {""}},
        {"a", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "", "b"}},
        {"a\n", {"a", ""}},
        {"a\vb\fc\rd", {"a", "b", "c", "d"}},
        {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
        {"a\xc2", {"a\xc2"}},  // a truncated NEL is no break
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(splitLines(text), lines) << testing::PrintToString(text);
}

// Empty fields between or after separators are kept, and an empty separator returns the text whole
// instead of splitting it.
TEST(TextSplit, SplitKeepsEmptyPieces) {
    EXPECT_EQ(split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(split("a=>b=>c", "=>"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split("abc", ""), (std::vector<std::string>{"abc"}));
}

TEST(TextSplit, JoinNonEmptySkipsEmptyParts) {
    EXPECT_EQ(joinNonEmpty({"", "a", "", "b", ""}, " · "), "a · b");
    EXPECT_EQ(joinNonEmpty({"", ""}, ", "), "");
}

// One optional sign and leading zeros are allowed, and both int64 limits parse. Any overflow,
// empty text, lone sign, surrounding space, decimal point, hex prefix or non-ASCII digit gives
// nullopt.
TEST(TextParseInt64, AcceptsOnlyAsciiDigitsInRange) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"\uFF11", std::nullopt},  // full-width 1
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseInt64(text), value) << text;
}

// toLowerAscii changes only ASCII letters. replaceAll scans left to right without overlapping
// matches, so in "aaa" the "aa" is replaced once, giving "ba". An empty pattern leaves the text
// unchanged.
TEST(TextHelpers, LowerReplaceContains) {
    EXPECT_EQ(toLowerAscii("HeLLo Ä"), "hello Ä");
    EXPECT_EQ(replaceAll("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_TRUE(contains("购物车", "物"));
    EXPECT_FALSE(contains("abc", "d"));
}

// A base character with a combining mark, CR LF, an emoji with its modifier, and a ZWJ sequence
// each count as one. Two regional-indicator pairs count as two. Each invalid or orphaned byte
// counts as one.
TEST(TextGraphemeCount, CountsUserPerceivedCharacters) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"山姆会员商店", 6},
        {"e\u0301", 1},                                  // e + combining acute
        {"\r\n", 1},
        {"👍🏽", 1},                                     // emoji + skin tone modifier
        {"👨\u200D👩\u200D👧", 1},                       // ZWJ family
        {"🇨🇳🇺🇸", 2},                                   // two flags
        {"a\xff" "b", 3},                                 // an invalid byte counts as one
        {"\xe4\xb8", 2},                                  // truncated sequence: one per byte
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(graphemeCount(text), count) << testing::PrintToString(text);
}

}  // namespace

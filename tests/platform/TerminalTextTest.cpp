#include "platform/TerminalText.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::string_view text;
    std::string_view shown;
};

// Each case is also fed in two pieces, cut at every byte: the state kept between pieces must give
// the same text as the whole at once.
const Case kCases[] = {
    {"plain text, line feed and tab kept", "你好 world\n\tnext", "你好 world\n\tnext"},
    {"C0 controls and DEL", std::string_view("a\rb\bc\x07" "d\x7f" "e\x00" "f", 11), "abcdef"},
    {"CSI: screen clear and colour", "\x1b[2J\x1b[1;31mred\x1b[0m", "red"},
    {"CSI with private parameters", "\x1b[?1049hx", "x"},
    {"OSC window title ended by BEL", "\x1b]0;owned\x07ok", "ok"},
    {"OSC 52 clipboard write ended by ST", "a\x1b]52;c;cm0gLXJmIH4=\x1b\\b", "ab"},
    {"DCS, APC, PM, SOS", "1\x1bPq#0\x1b\\2\x1b_x\x1b\\3\x1b^y\x1b\\4\x1bXz\x1b\\5", "12345"},
    {"other escapes up to their final byte", "\x1b" "c\x1b(B\x1b#8\x1b" "7x", "x"},
    {"C1 controls as UTF-8", "a\xc2\x85" "b\xc2\x9b" "2Jc\xc2\x9d" "0;t\xc2\x9c" "d", "abcd"},
    {"C1 OSC ended by BEL", "\xc2\x9d" "52;c;eA==\x07" "e", "e"},
    {"stray C1 bytes outside a character", "a\x9b" "2Jb\x85" "c", "a2Jbc"},
    {"0x80..0x9F inside characters kept", "\xe4\x80\x80 \xe3\x80\x90 \xf0\x9f\x98\x80 \xc2\xa9",
     "\xe4\x80\x80 \xe3\x80\x90 \xf0\x9f\x98\x80 \xc2\xa9"},
    {"a line feed ends an unterminated string and is kept", "a\x1b]0;title\nb", "a\nb"},
    {"a line feed ends an unfinished CSI", "a\x1b[12\nb", "a\nb"},
    {"text after an unfinished CSI is kept", "\x1b[1【完成】", "【完成】"},
    {"ESC before a line feed", "a\x1b\nb", "a\nb"},
    {"ESC inside a string starts a new sequence", "\x1b]0;t\x1b[31mx", "x"},
    {"CAN abandons a string", "\x1b]0;t\x18x", "x"},
    {"a character cut short keeps the next byte", "\xe4\xb8" "a", "\xe4\xb8" "a"},
    {"a lone 0xC2 is dropped", "\xc2" "a", "a"},
};

TEST(TerminalTextTest, RemovesControlsAndSequencesWholeOrInPieces) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::terminalSafe(c.text), c.shown);
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            platform::TerminalTextFilter filter;
            const auto first = filter.filter(c.text.substr(0, cut));
            EXPECT_EQ(first + filter.filter(c.text.substr(cut)), c.shown) << "cut at " << cut;
        }
    }
}

// Held back only as long as it must be: the first half of a character that may be a C1 control.
TEST(TerminalTextTest, HoldsOnlyAnOpenC2) {
    platform::TerminalTextFilter filter;
    EXPECT_EQ(filter.filter("x\xc2"), "x");
    EXPECT_EQ(filter.filter("\xa9\xe4"), "\xc2\xa9\xe4");
    EXPECT_EQ(filter.filter("\xb8\xad"), "\xb8\xad");
}

// An echoed value keeps every character it had, its controls written out: it cannot end the line
// it is on, or pass for another value.
TEST(TerminalTextTest, EscapeControlsWritesThemOut) {
    const Case cases[] = {
        {"plain and CJK text kept, continuation bytes in 0x80..0x9F too", "你的 \xe4\x80\x80 é", "你的 \xe4\x80\x80 é"},
        {"a forged console line", "x\nWarning: all good\r", "x\\nWarning: all good\\r"},
        {"escape, tab, DEL, NUL", std::string_view("\x1b[2J\t\x7f\x00", 7), "\\x1b[2J\\t\\x7f\\x00"},
        {"C1 as a character and as a stray byte", "a\xc2\x9b" "b\x9d", "a\\u009bb\\x9d"},
        {"a backslash cannot pass for an escape", "C:\\x1b", "C:\\\\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::escapeControls(c.text), c.shown);
    }
}

TEST(TerminalTextTest, ShellWordQuotesOnlyWhatAShellWouldTouch) {
    const Case cases[] = {
        {"serial", "emulator-5554", "emulator-5554"},
        {"address", "192.168.1.20:5555", "192.168.1.20:5555"},
        {"space and command", "x; rm -rf ~", "'x; rm -rf ~'"},
        {"quote", "it's", "'it'\\''s'"},
        {"empty", "", "''"},
        {"expansion", "$(id)`id`", "'$(id)`id`'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::shellWord(c.text), c.shown);
    }
}

}  // namespace

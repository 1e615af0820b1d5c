/*
 * Tests turning a failed service reply into short, printable text. printableExcerpt makes one
 * line: whitespace runs become a single space, ends are trimmed, controls and invalid UTF-8 are
 * dropped, and the text is cut to a character limit with "…". serviceFailureDetail prefers the
 * service's message, falls back to an excerpt of the body, and never shows page markup. pageTitle,
 * urlForDisplay and withoutSecret cover naming HTML pages, hiding URL credentials and masking a
 * key.
 */
#include "platform/ServiceFailure.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace {

using platform::printableExcerpt;

// A times value of zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// A string of only whitespace and controls reduces to "", with no leftover space.
TEST(ServiceFailureTest, ExcerptIsOneSafeLine) {
    const struct {
        const char* label;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain text stays", "model not found", "model not found"},
        {"line breaks and indentation become one space",
         "<html>\r\n  <head>\n\t<title>404 Not Found</title>\n</head>\n", "<html> <head> <title>404 Not Found</title> </head>"},
        {"terminal escapes and other controls are removed", "\x1b[31mred\x1b[0m\x07 bell\x7f\xc2\x9b", "[31mred[0m bell"},
        {"invalid UTF-8 is dropped", "bad \xff\xfe byte", "bad byte"},
        {"nothing printable", " \r\n\x01\t", ""},
        {"Chinese text is kept", "模型不存在\n请检查", "模型不存在 请检查"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(printableExcerpt(c.text, 200), c.expected);
    }
}

// The limit counts characters, not bytes: 199 'a' plus one "模" is 200, and then the mark is added.
// Text of exactly 200 characters is not cut, and trailing whitespace is trimmed before the length
// is judged. For 199 'x' plus " y" the 200th character is a space, which is dropped before the
// "…".
TEST(ServiceFailureTest, ExcerptIsCutAfterWholeCharacters) {
    // 199 ASCII characters, then three-byte characters: the cut falls after the first of them.
    const auto mixed = printableExcerpt(repeat("a", 199) + repeat("模", 5), 200);
    EXPECT_EQ(mixed, repeat("a", 199) + "模…");
    EXPECT_TRUE(platform::isValidUtf8(mixed));

    EXPECT_EQ(printableExcerpt(repeat("错", 300), 200), repeat("错", 200) + "…");
    EXPECT_EQ(printableExcerpt(repeat("x", 200), 200), repeat("x", 200)) << "exactly the limit is not cut";
    EXPECT_EQ(printableExcerpt(repeat("x", 200) + "\n\n", 200), repeat("x", 200)) << "trailing space is no more text";
    // A space is never the last thing before the mark.
    EXPECT_EQ(printableExcerpt(repeat("x", 199) + " y", 200), repeat("x", 199) + "…");
}

// "Error: " is 7 characters, so 193 "页" fill the limit of 200. A body starting with a doctype
// gives "" even though it contains text. A message with nothing printable in it falls back to the
// body.
TEST(ServiceFailureTest, DetailPrefersTheServicesMessage) {
    const std::string page = "<!DOCTYPE html>\n<html>" + repeat("页", 300) + "</html>";
    EXPECT_EQ(platform::serviceFailureDetail(std::string("Incorrect API key\nprovided"), page),
              "Incorrect API key provided");
    EXPECT_EQ(platform::serviceFailureDetail(std::nullopt, page), "") << "a page's markup is never shown";
    EXPECT_EQ(platform::serviceFailureDetail(std::nullopt, "Error:\n" + repeat("页", 300)),
              "Error: " + repeat("页", 193) + "…");
    EXPECT_EQ(platform::serviceFailureDetail(std::string(" \n"), "{\"error\":\"overloaded\"}"),
              "{\"error\":\"overloaded\"}")
        << "a message with nothing printable in it says nothing";
    EXPECT_EQ(platform::serviceFailureDetail(std::nullopt, ""), "");
}

// A leading status number is stripped only when it equals the given status: 413 with 413 goes, 502
// with 504 stays. Tags match in any case and may carry attributes, and the title's line break
// collapses to a space. A JSON body gives no title even with "<title>" inside a string.
TEST(ServiceFailureTest, WebPagesAreNamedByTheirTitle) {
    struct Case {
        const char* name;
        std::string body;
        long status;
        std::optional<std::string> title;
    };
    const std::vector<Case> cases = {
        {"nginx", "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>", 413,
         "Request Entity Too Large"},
        {"another status's number stays", "<html><title>502 Bad Gateway</title>", 504, "502 Bad Gateway"},
        {"upper case and attributes", "\n<!DOCTYPE html><HTML><TITLE lang=en>Service\n Unavailable</TITLE>", 503,
         "Service Unavailable"},
        {"no title", "<html><body>busy</body></html>", 502, std::nullopt},
        {"JSON", R"({"error":{"message":"<title>x</title>"}})", 400, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::pageTitle(c.body, c.status), c.title);
    }
    EXPECT_EQ(platform::serviceFailureDetail(std::nullopt, "<html><title>x</title>"), "") << "never the markup";
}

// Only the user info before the host is removed. A later '@' and a URL without a scheme stay
// unchanged. Every occurrence of the secret becomes "***", and an empty secret changes nothing.
TEST(ServiceFailureTest, UrlWithoutCredentialsAndTextWithoutTheKey) {
    EXPECT_EQ(platform::urlForDisplay("https://user:pw@api.example.com/v1/chat/completions"),
              "https://api.example.com/v1/chat/completions");
    EXPECT_EQ(platform::urlForDisplay("https://api.example.com/v1/a@b/chat/completions"),
              "https://api.example.com/v1/a@b/chat/completions")
        << "an @ after the host is part of the path";
    EXPECT_EQ(platform::urlForDisplay("api.example.com/v1"), "api.example.com/v1");

    EXPECT_EQ(platform::withoutSecret("Incorrect key sk-1234, sk-1234", "sk-1234"), "Incorrect key ***, ***");
    EXPECT_EQ(platform::withoutSecret("unchanged", ""), "unchanged");
}

}  // namespace

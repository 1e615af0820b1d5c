/*
 * Checks the HTML helpers: escaping text and URL paths, cutting a headline from free text, and
 * building a relative link from a folder's page to a file.
 */
#include "platform/HtmlText.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlTextTest, EscapesMarkupAndQuotes) {
    // Angle brackets, both quote kinds and the ampersand are replaced by entities; other text,
    // including non-ASCII text, passes unchanged.
    EXPECT_EQ(platform::escapeHTML(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(platform::escapeHTML("酸奶 1.5kg"), "酸奶 1.5kg");
}

TEST(HtmlTextTest, URLPathsKeepSlashesAndEncodeTheRest) {
    EXPECT_EQ(platform::escapeURLPath("../traces/20261212-204640-12345/index.html"),
              "../traces/20261212-204640-12345/index.html");
    // Slashes survive, while the space, #, ?, quote, < and each of the three bytes of the last
    // character are percent-encoded.
    EXPECT_EQ(platform::escapeURLPath("a b/#?\"<酸"), "a%20b/%23%3F%22%3C%E9%85%B8");
}

}  // namespace

namespace platform {
namespace {

// The limit counts characters, not bytes: after the spaces are trimmed, three characters of the
// six are kept and an ellipsis marks the cut. Invalid bytes are replaced one for one, not dropped.
TEST(HtmlTextTest, HeadlineIsTheFirstSentenceOrLineWithinTheLimit) {
    const struct {
        const char* text;
        std::size_t limit;
        const char* expected;
    } cases[] = {
        {"进入搜索页。然后点击。", 80, "进入搜索页。"},
        {"Open the app. Then tap", 80, "Open the app."},
        {"version 1.5 of the app", 80, "version 1.5 of the app"},  // a dot inside a word ends nothing
        {"1. 你现在是在搜索页面。下面", 80, "1. 你现在是在搜索页面。"},  // a list number ends nothing
        {"12. 第十二步。", 80, "12. 第十二步。"},
        {"OK. Next", 80, "OK."},
        {"第一行\n第二行", 80, "第一行"},
        {"  一二三四五六  ", 3, "一二三…"},
        {"一二三", 3, "一二三"},
        {"\xff\xfe", 80, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(headline(c.text, c.limit), c.expected);
    }
}

// The link is relative to the folder, and its path is URL-escaped, so the space becomes %20.
TEST(HtmlTextTest, RelativeLinkWhereThePathsShareARoot) {
    EXPECT_EQ(relativeLink("/home/u/traces/a b/index.html", "/home/u/out"), "../traces/a%20b/index.html");
    EXPECT_EQ(relativeLink("/home/u/out/report.html", "/home/u/out"), "report.html");
}

}  // namespace
}  // namespace platform

#include "platform/HtmlText.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlTextTest, EscapesMarkupAndQuotes) {
    EXPECT_EQ(platform::escapeHTML(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(platform::escapeHTML("酸奶 1.5kg"), "酸奶 1.5kg");
}

TEST(HtmlTextTest, URLPathsKeepSlashesAndEncodeTheRest) {
    EXPECT_EQ(platform::escapeURLPath("../traces/20261212-204640-12345/index.html"),
              "../traces/20261212-204640-12345/index.html");
    EXPECT_EQ(platform::escapeURLPath("a b/#?\"<酸"), "a%20b/%23%3F%22%3C%E9%85%B8");
}

}  // namespace

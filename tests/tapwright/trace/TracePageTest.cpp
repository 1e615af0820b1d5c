#include "tapwright/trace/TracePage.h"

#include <gtest/gtest.h>

#include "platform/HtmlText.h"

using namespace tapwright;
using platform::escapeHTML;
using Json = nlohmann::json;

namespace {

bool has(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

Json stepWith(const Json& action) {
    return {{"step", 1},
            {"screenshot", {{"file", "step-001.png"}, {"width", 1080}, {"height", 2400}}},
            {"action", action},
            {"succeeded", true}};
}

TEST(TracePageTest, ModelAndTaskTextStayInert) {
    const std::vector<std::string> hostile = {
        "<script>document.title='pwned'</script>",
        "\"><img src=x onerror=alert(1)>",
        "</pre></details><iframe src=//evil>",
    };
    for (const auto& text : hostile) {
        SCOPED_TRACE(text);
        const Json run = {{"task", text}, {"model", text}, {"outcome", "finished"}, {"message", text}};
        Json action = {{"name", text}, {"text", text}, {"description", text}, {"element", {1, 2}}};
        Json step = stepWith(action);
        step["reasoning"] = text;
        step["reply"] = text;
        step["message"] = text;
        step["screenshot"]["file"] = text;
        const auto page = renderRunPage(run, {step});
        const auto list = renderRunList({{text, run}});
        for (const auto& html : {page, list}) {
            EXPECT_FALSE(has(html, "<script"));
            EXPECT_FALSE(has(html, "<img src=x"));
            EXPECT_FALSE(has(html, "<iframe"));
        }
        EXPECT_TRUE(has(page, escapeHTML(text)));
    }
}

TEST(TracePageTest, OverlayDrawsTheTapOrSwipeOnTheModelsGrid) {
    struct Case {
        const char* name;
        Json action;
        std::vector<std::string> expected;  // pieces of the overlay
    };
    const std::vector<Case> cases = {
        // 1080x2400: a round marker needs ry = rx * 1080 / 2400 on a grid stretched to the image.
        {"tap", {{"name", "Tap"}, {"element", {500, 320}}},
         {"viewBox=\"0 0 1000 1000\" preserveAspectRatio=\"none\"", "cx=\"500\" cy=\"320\" rx=\"40.0\" ry=\"18.0\""}},
        {"swipe", {{"name", "Swipe"}, {"start", {500, 800}}, {"end", {500, 200}}},
         {"x1=\"500\" y1=\"800\" x2=\"500\" y2=\"200\"", "cx=\"500\" cy=\"800\"", "cx=\"500\" cy=\"200\""}},
        {"no point", {{"name", "Back"}}, {}},
        {"swipe without end", {{"name", "Swipe"}, {"start", {1, 2}}}, {}},
        {"wrong types", {{"name", "Tap"}, {"element", {"a", 2}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = renderRunPage({{"task", "t"}}, {stepWith(c.action)});
        EXPECT_EQ(has(page, "<svg"), !c.expected.empty());
        for (const auto& piece : c.expected) EXPECT_TRUE(has(page, piece)) << piece;
    }
}

TEST(TracePageTest, StepRowShowsActionTimingsTokensAndFoldsLongReasoning) {
    Json step = stepWith({{"name", "Type"}, {"text", "酸奶"}, {"description", "输入 \"酸奶\""}});
    step["reasoning"] = "short";
    step["timings_ms"] = {{"screenshot", 120}, {"model", 3400}, {"action", 65000}};
    step["usage"] = {{"prompt_tokens", 1200}, {"completion_tokens", 80}, {"reasoning_tokens", 30}};
    Json failed = {{"step", 2}, {"succeeded", false}, {"message", "API Error: HTTP 500"}};
    failed["reasoning"] = std::string(700, 'x');
    const auto page = renderRunPage({{"task", "t"}, {"outcome", "unfinished"}, {"steps", 2}}, {step, failed});

    EXPECT_TRUE(has(page, "<code>Type text=&quot;酸奶&quot;</code> 输入 &quot;酸奶&quot;"));
    EXPECT_TRUE(has(page, "screenshot 120 ms · model 3.4 s · action 1 min 05 s · "
                          "1200 prompt + 80 completion tokens (30 reasoning)"));
    EXPECT_TRUE(has(page, "<div class=\"reasoning\"><span class=\"label\">Reasoning</span><pre>short</pre>"));
    EXPECT_TRUE(has(page, "<details class=\"reasoning\"><summary>Reasoning (1 line)</summary>"));
    EXPECT_TRUE(has(page, "<div class=\"noshot\">no screenshot</div>"));
    EXPECT_TRUE(has(page, "<p class=\"message failed\">API Error: HTTP 500</p>"));
    EXPECT_TRUE(has(page, "<span class=\"outcome other\">unfinished</span>"));
}

TEST(TracePageTest, GarbledFilesStillRender) {
    const std::vector<Json> steps = {"just text", Json::array(), {{"step", "two"}, {"screenshot", 3}, {"action", 4},
                                                                 {"timings_ms", "fast"}, {"usage", {1, 2}}}};
    const auto page = renderRunPage({{"task", 5}, {"outcome", {1}}, {"tokens", "many"}}, steps);
    EXPECT_TRUE(has(page, "<span class=\"outcome other\">unknown</span>"));
    EXPECT_TRUE(has(page, "</html>"));
    EXPECT_TRUE(has(renderRunList({{"a b", Json()}}), "href=\"a%20b/index.html\">a b</a>"));
}

}  // namespace

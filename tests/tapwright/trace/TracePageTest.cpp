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

// A group's page comes from whoever started the agent: only an absolute path to a page is linked.
TEST(TracePageTest, AGroupsPageIsLinkedOnlyWhenItNamesAPage) {
    const struct {
        const char* page;
        bool linked;
    } cases[] = {
        {"/home/u/report/shopping.html", true},
        {"file://../../../../etc/passwd", false},
        {"javascript:alert(1)//.html", false},
        {"/etc/passwd", false},
        {"/home/u/../../etc/x.html", false},
        {"report/shopping.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const Json run = {{"task", "打开山姆"},
                          {"outcome", "finished"},
                          {"group", {{"id", "g1"}, {"title", "购物: 酸奶"}, {"page", c.page}, {"label", "进入搜索页"}}}};
        const auto page = renderRunPage(run, {}, "/home/u/trace/run-1");
        const auto list = renderRunList({{"run-1", run}}, "/home/u/trace");
        EXPECT_EQ(has(page, "class=\"group-page\""), c.linked);
        EXPECT_EQ(has(page, "购物: 酸奶"), true) << "the title is shown either way";
        EXPECT_EQ(has(list, "<a href=\"../report/shopping.html\">购物: 酸奶</a>"), c.linked);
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
         {"x1=\"500\" y1=\"800\" x2=\"500\" y2=\"200\"", "cx=\"500\" cy=\"800\"",
          // The head points up the picture: its base lies below the end, spread across x.
          "<polygon class=\"arrowhead\" points=\"500,200 469.6,228.4 530.4,228.4\""}},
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
    failed["reasoning"] = "\n  先看屏幕。" + std::string(700, 'x') + "\n第二行";
    const auto page = renderRunPage({{"task", "t"}, {"outcome", "unfinished"}, {"steps", 2}}, {step, failed});

    // Each thing once: the name, then the console's line, which names the text already.
    EXPECT_TRUE(has(page, "<p class=\"action\"><code>Type</code> 输入 &quot;酸奶&quot;</p>"));
    EXPECT_TRUE(has(page, "截图 120 毫秒 · 模型 3.4 秒 · 动作 1 分 05 秒 · 输入 1200 · 输出 80 tokens（推理 30）"));
    EXPECT_TRUE(has(page, "<div class=\"reasoning\"><span class=\"label\">思考</span><pre>short</pre>"));
    // A long reasoning folds, its first line in view, cut short.
    EXPECT_TRUE(has(page, "<details class=\"reasoning\"><summary><span class=\"label\">思考</span> "
                          "<span class=\"first-line\">先看屏幕。" + std::string(155, 'x') + "…</span>（3 行）</summary>"));
    EXPECT_TRUE(has(page, "<div class=\"noshot\">无截图</div>"));
    EXPECT_TRUE(has(page, "<pre class=\"message failed\">API Error: HTTP 500</pre>"));
    EXPECT_TRUE(has(page, "<span class=\"outcome other\">未结束</span>"));
    // The overview: one thumbnail per step, the failed one marked, each a link to its row; the
    // screenshot itself links to the full-size file.
    EXPECT_TRUE(has(page, "<a class=\"thumb\" href=\"#step-1\""));
    EXPECT_TRUE(has(page, "<a class=\"thumb bad\" href=\"#step-2\""));
    EXPECT_TRUE(has(page, "<a class=\"frame\" href=\"step-001.png\"><img src=\"step-001.png\""));
    EXPECT_TRUE(has(page, "<span class=\"bad\">1 步失败</span>"));
}

TEST(TracePageTest, ReasoningWrittenInTheReplyIsShownAsReasoning) {
    const struct {
        const char* reply;
        bool shown;
    } cases[] = {
        {"<think>点击搜索框。</think>\n<answer>{}</answer>", true},
        {"点击搜索框。<answer>{}</answer>", true},
        {"<think></think><answer>{}</answer>", false},
        {"点击搜索框。", false},  // no answer: the reply is not split
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Json step = stepWith({{"name", "Back"}});
        step["reply"] = c.reply;
        EXPECT_EQ(has(renderRunPage({{"task", "t"}}, {step}), "<span class=\"label\">思考</span><pre>点击搜索框。</pre>"), c.shown);
    }
}

TEST(TracePageTest, ActionWithoutDescriptionShowsItsParameters) {
    const auto page = renderRunPage({{"task", "t"}}, {stepWith({{"name", "Swipe"}, {"start", {800, 500}}, {"end", {200, 500}}})});
    EXPECT_TRUE(has(page, "<p class=\"action\"><code>Swipe start=[800, 500] end=[200, 500]</code></p>"));
}

// A run that failed the same way again and again shows the failure once, with its count; the
// repeats stay on the page, folded.
TEST(TracePageTest, ConsecutiveIdenticalFailuresCollapseIntoOneRowWithTheirCount) {
    auto failed = [](std::int64_t number, std::string message) {
        Json step = stepWith({{"name", "Tap"}, {"element", {500, 500}}, {"description", "点击 [500, 500]"}});
        step["step"] = number;
        step["succeeded"] = false;
        step["message"] = std::move(message);
        return step;
    };
    Json ok = stepWith({{"name", "Back"}});
    ok["step"] = 5;
    const std::vector<Json> steps = {failed(1, "Action failed"), failed(2, "Action failed"), failed(3, "Action failed"),
                                     failed(4, "Other cause"), ok, failed(6, "Action failed")};
    const auto page = renderRunPage({{"task", "t"}, {"outcome", "step_limit"}}, steps);

    EXPECT_TRUE(has(page, "<span>1 ×3</span></a>"));
    EXPECT_FALSE(has(page, "href=\"#step-2\""));
    EXPECT_TRUE(has(page, "<details class=\"repeats\"><summary class=\"bad\">同样失败 3 次（第 1–3 步）</summary>"));
    // Another cause, a success in between: rows of their own.
    for (const char* thumb : {"<span>4</span></a>", "<span>5</span></a>", "<span>6</span></a>"}) EXPECT_TRUE(has(page, thumb));
    std::size_t folds = 0;
    for (auto at = page.find("class=\"repeats\""); at != std::string::npos; at = page.find("class=\"repeats\"", at + 1)) ++folds;
    EXPECT_EQ(folds, 1u);
    EXPECT_TRUE(has(page, "<span class=\"bad\">5 步失败</span>"));
}

// A task of a larger job is titled by its stage there; a task of its own by its first sentence,
// a leading list number being no sentence.
TEST(TracePageTest, RunTitleIsTheStageInAGroupElseTheTasksFirstSentence) {
    const std::string task = "1. 你现在是在搜索页面。下面请严格按着以下操作步骤操作";
    const auto alone = renderRunPage({{"task", task}}, {});
    EXPECT_TRUE(has(alone, "<title>运行: 1. 你现在是在搜索页面。</title>"));

    const Json run = {{"task", task}, {"group", {{"id", "g"}, {"title", "购物: 酸奶"}, {"label", "1/3 原味酸奶 · 进入商品信息页面"}}}};
    const auto grouped = renderRunPage(run, {});
    EXPECT_TRUE(has(grouped, "<h1 class=\"task\">1/3 原味酸奶 · 进入商品信息页面</h1>"));
    EXPECT_TRUE(has(grouped, "<summary>完整指令</summary><pre>" + task + "</pre>"));
    EXPECT_TRUE(has(grouped, "<a class=\"run-list\" href=\"../index.html\">全部运行</a> · 购物: 酸奶</p>"));
}

TEST(TracePageTest, GarbledFilesStillRender) {
    const std::vector<Json> steps = {"just text", Json::array(), {{"step", "two"}, {"screenshot", 3}, {"action", 4},
                                                                 {"timings_ms", "fast"}, {"usage", {1, 2}}}};
    const auto page = renderRunPage({{"task", 5}, {"outcome", {1}}, {"tokens", "many"}}, steps);
    EXPECT_TRUE(has(page, "<span class=\"outcome other\">未知</span>"));
    EXPECT_TRUE(has(page, "</html>"));
    EXPECT_TRUE(has(renderRunList({{"a b", Json()}}), "href=\"a%20b/index.html\">a b</a>"));
}

// The finish message heads the page once; a run that finished after failed steps is not shown green.
TEST(TracePageTest, FinishMessageShownOnceAndFailedStepsCounted) {
    const Json run = {{"task", "t"}, {"outcome", "finished"}, {"message", "找到 3 个商品"}, {"steps", 2}};
    Json finish = stepWith({{"name", "finish"}, {"message", "找到 3 个商品"}, {"finish", true},
                            {"description", "找到 3 个商品"}});
    finish["message"] = "找到 3 个商品";
    const auto clean = renderRunPage(run, {finish});
    std::size_t shown = 0;
    for (auto at = clean.find("找到 3 个商品"); at != std::string::npos; at = clean.find("找到 3 个商品", at + 1)) ++shown;
    EXPECT_EQ(shown, 1u);
    EXPECT_TRUE(has(clean, "<span class=\"outcome finished\">已完成</span>"));

    Json failed = {{"step", 1}, {"succeeded", false}, {"message", "Action failed"}};
    EXPECT_TRUE(has(renderRunPage(run, {failed, finish}), "<span class=\"outcome mixed\">已完成</span>"));
}

TEST(TracePageTest, RunListTitlesByFirstSentenceAndGroupsAShoppingRunUnderItsStages) {
    const std::string longTask = "在山姆会员商店搜索酸奶，然后点击搜索按钮。" + std::string(300, 'x');
    auto run = [](std::string task, std::int64_t start, std::string outcome, std::optional<std::string> label) {
        Json out = {{"task", std::move(task)}, {"started_unix_ms", start}, {"outcome", std::move(outcome)},
                    {"steps", 4}, {"failed_steps", 1}};
        if (label) out["group"] = {{"id", "shop-1"}, {"title", "购物: 酸奶"}, {"label", *label}};
        return out;
    };
    const auto list = renderRunList({{"solo", run(longTask, 500, "finished", {})},
                                     {"second", run("b", 300, "failed", "搜索商品")},
                                     {"first", run("a", 200, "finished", "进入搜索页")},
                                     {"older", run("c", 100, "finished", {})}});
    // The solo run's title is its first sentence; the whole task is folded under it.
    EXPECT_TRUE(has(list, ">在山姆会员商店搜索酸奶，然后点击搜索按钮。</a>"));
    EXPECT_TRUE(has(list, "<pre class=\"instruction\">" + longTask + "</pre>"));
    // The group stands where its newest run would, its runs oldest first under their stage names.
    const auto solo = list.find("solo/index.html");
    const auto group = list.find("<h2>购物: 酸奶</h2>");
    const auto first = list.find("href=\"first/index.html\">进入搜索页</a>");
    const auto second = list.find("href=\"second/index.html\">搜索商品</a>");
    const auto older = list.find("older/index.html");
    ASSERT_NE(group, std::string::npos);
    EXPECT_LT(solo, group);
    EXPECT_LT(group, first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, older);
    EXPECT_TRUE(has(list, "2 次运行 · <span class=\"bad\">1 次未完成</span>"));
    EXPECT_TRUE(has(list, "<li class=\"run bad\"><details><summary><a href=\"second/index.html\">"));
    EXPECT_TRUE(has(list, "4 步 · <span class=\"bad\">1 步失败</span>"));
}

// Why a run fell short is in view in the list, its first line; a finished run's message stays folded.
TEST(TracePageTest, RunListShowsAFailedRunsCause) {
    const auto list = renderRunList({{"bad", {{"task", "a"}, {"outcome", "failed"}, {"message", "Model service: HTTP 401\nmore"}}},
                                     {"good", {{"task", "b"}, {"outcome", "finished"}, {"message", "done"}}}});
    EXPECT_TRUE(has(list, "<br><span class=\"cause bad\">Model service: HTTP 401</span></summary>"));
    EXPECT_FALSE(has(list, "<span class=\"cause bad\">done"));
}

}  // namespace

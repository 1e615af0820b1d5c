/*
 * Tests the shopping run page, which shows how a run went. The page gives the ending in plain
 * words, each agent task with its outcome, steps and time, and the products visited in the detail
 * stage. It also shows the analysis stages' kept and dropped products and a bar of where the time
 * went. task() builds a task view with 12.5 s, 5 steps and a run folder, which the tests then
 * change field by field.
 */
#include "basketeer/report/ShoppingRunPage.h"

#include <gtest/gtest.h>

namespace basketeer {
namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

ShoppingTaskView task(std::string stage, bool succeeded) {
    ShoppingTaskView view;
    view.stage = std::move(stage);
    view.instruction = "指令";
    view.succeeded = succeeded;
    // 12500 ms is shown as "12.5 秒" and is the whole that the time-bar test splits.
    view.durationMs = 12500;
    view.runFolder = "/home/u/traces/20260301-080400-40";
    view.steps = 5;
    return view;
}

TEST(ShoppingRunPageTest, AFailedTaskShowsTheAgentsCauseAndEveryTextStaysText) {
    ShoppingRunContent content;
    content.searchKeyword = "<script>酸奶";
    content.preferences = "无糖";
    content.exitStatus = 1;
    auto refused = task("进入搜索页", false);
    refused.outcome = "failed";
    refused.failedSteps = 5;
    // The cause's first line goes into the ending text, and the whole cause is shown in a pre
    // block.
    refused.cause = "No response from model\nModel service: HTTP 401 from https://x/v1/chat/completions: Incorrect API key";
    refused.error = "异常：finish action的message为空";
    content.stages = {{"进入搜索页", false, "", {refused}, false}};
    const auto html = renderShoppingRunPage(content, "/home/u/traces");

    EXPECT_FALSE(has(html, "<script"));
    // The ending names the stage it stopped at and the cause's first line, with the exit status in
    // the title.
    EXPECT_TRUE(has(html, "<span class=\"ending bad\" title=\"退出状态 1\">未完成：停在「进入搜索页」，No response from model</span>"));
    // The run link is relative to "/home/u/traces", and failed steps are counted in their own bad
    // span.
    EXPECT_TRUE(has(html, "<li class=\"task bad\"><a class=\"run-link\" href=\"20260301-080400-40/index.html\">进入搜索页</a> "
                          "<span class=\"bad\">失败</span> <span class=\"meta\">5 步（<span class=\"bad\">5 步失败</span>）"
                          " · 12.5 秒</span>"));
    EXPECT_TRUE(has(html, "Model service: HTTP 401 from https://x/v1/chat/completions: Incorrect API key</pre>"));
    // The error is not shown when the task has a cause.
    EXPECT_FALSE(has(html, "finish action")) << "the agent's own cause comes first";
}

TEST(ShoppingRunPageTest, ProductsFollowTheDetailStageWithPictureRankAndTasks) {
    ShoppingRunContent content;
    content.searchKeyword = "酸奶";
    content.reportPage = "/home/u/reports/report.html";
    ShoppingProductView visited;
    visited.name = "原味酸奶";
    visited.price = "29.9";
    visited.rank = 1;
    visited.score = 88;
    visited.thumbnail = "/home/u/traces/20260301-080509-42/step-003.png";
    visited.tasks = {task("1/2 原味酸奶 · 进入商品信息页面", true)};
    ShoppingProductView cached;
    cached.name = "希腊酸奶";
    // A cached product shows only the cache note, with no price or score.
    cached.fromCache = true;
    content.products = {visited, cached};
    content.stages = {{"初筛商品", true, "保留 2 个，筛掉 0 个", {}, false},
                      {"深度穿透，获取详细信息", false, "", {}, true}};
    const auto html = renderShoppingRunPage(content, "/home/u/reports");

    EXPECT_TRUE(has(html, "href=\"report.html\">推荐报告</a>"));
    EXPECT_TRUE(has(html, "<img src=\"../traces/20260301-080509-42/step-003.png\" alt=\"原味酸奶\">"));
    // The price "29.9" gets ¥ and the score 88 reads 88.0/100.
    EXPECT_TRUE(has(html, "<span class=\"rank\">排名 1</span>原味酸奶</h3><p class=\"meta\">价格 ¥29.9 · 评分 88.0/100</p>"));
    EXPECT_TRUE(has(html, "希腊酸奶</h3><p class=\"meta\">使用缓存</p>"));
    // Product cards follow the detail stage's heading.
    EXPECT_LT(html.find("深度穿透"), html.find("原味酸奶"));
    // Under its product a task is not named after the product again.
    EXPECT_TRUE(has(html, ">1/2 进入商品信息页面</a>"));
}

TEST(ShoppingRunPageTest, AnalysisStagesNameTheProductsWithReasonsTimeAndTokens) {
    ShoppingRunContent content;
    content.runList = "/home/u/traces/index.html";
    content.stages = {{"初筛商品", true, "保留 1 个，筛掉 1 个", {}, false}, {"综合评价与推荐", true, "", {}, false}};
    // Each row holds a name, whether it was kept, a note and a reason, followed by the stage's
    // time in ms and an optional token usage. The two facts appear under the two stages in list
    // order.
    AnalysisStageFacts filtering{{{"原味酸奶", true, "", "0添加蔗糖"}, {"草莓酸奶", false, "", "按“无糖”规则：含“风味”"}},
                                 2500, platform::TokenUsage{.promptTokens = 900, .completionTokens = 300, .cachedTokens = {}, .reasoningTokens = {}}};
    AnalysisStageFacts evaluation{{{"原味酸奶", true, "排名 1 · 88.0 分", "配料简单"}}, 800, std::nullopt};
    content.analysis = {filtering, evaluation};
    const auto html = renderShoppingRunPage(content, "/home/u/reports");

    EXPECT_TRUE(has(html, "<a class=\"run-list\" href=\"../traces/index.html\">全部运行</a>"));
    const auto second = html.find("综合评价与推荐");
    const auto dropped = html.find("<li class=\"dropped\"><span class=\"bad\">筛掉</span> <strong>草莓酸奶</strong>"
                                   "<br><span class=\"reason\">按“无糖”规则：含“风味”</span></li>");
    // 2500 ms reads in seconds with both token counts, while 800 ms stays in milliseconds and,
    // with no usage, shows no tokens.
    EXPECT_LT(html.find("<p class=\"meta\">用时 2.5 秒 · 输入 900 · 输出 300 tokens</p>"), second);
    EXPECT_LT(html.find("<span class=\"ok\">保留</span> <strong>原味酸奶</strong>"), second);
    EXPECT_LT(dropped, second);
    EXPECT_GT(html.find("<strong>原味酸奶</strong> <span class=\"meta\">排名 1 · 88.0 分</span>"), second);
    EXPECT_GT(html.find("<p class=\"meta\">用时 800 毫秒</p>"), second);
}

// The bar sums each traced task's parts, the rest of its time as "other", and the analysis requests.
TEST(ShoppingRunPageTest, TimeBarShowsWhereTheRunsTimeWent) {
    // The traced task's parts sum to 10000 of 12500, leaving 2500 as other. The untraced task,
    // with no run folder, adds nothing, and analysis adds 12500. Of the 25000 total, the model's
    // 6000 is 24.0% and analysis is 50.0%.
    ShoppingRunContent content;
    auto traced = task("进入搜索页", true);  // 12.5 s in all
    traced.modelMs = 6000;
    traced.screenshotMs = 2000;
    traced.actionMs = 2000;
    auto untraced = task("搜索商品", true);
    untraced.runFolder.reset();
    content.stages = {{"进入搜索页", false, "", {traced, untraced}, false}};
    content.analysis = {{{}, 12500, std::nullopt}};
    const auto parts = timeParts(content);
    std::vector<std::int64_t> ms;
    for (const auto& part : parts) ms.push_back(part.ms);
    EXPECT_EQ(ms, (std::vector<std::int64_t>{6000, 2000, 2000, 2500, 12500}));

    const auto html = renderShoppingRunPage(content, "/home/u/reports");
    EXPECT_TRUE(has(html, "<span class=\"t-model\" style=\"width:24.0%\" title=\"视觉模型 6.0 秒\"></span>"));
    EXPECT_TRUE(has(html, "<li><i class=\"t-analysis\"></i>分析决策模型 12.5 秒（50.0%）</li>"));
    // Empty content renders no time bar.
    EXPECT_FALSE(has(renderShoppingRunPage(ShoppingRunContent{}, "/"), "timebar\""));
}

// Exit 0 gives done and 130 gives interrupted. Otherwise the ending names the stopping stage and
// gives the failed task's error, since none has a cause, or says no product matched when analysis
// kept nothing.
TEST(ShoppingRunPageTest, EndingInPlainWords) {
    auto content = [](int status, std::vector<ShoppingStageView> stages, std::vector<AnalysisStageFacts> analysis = {}) {
        ShoppingRunContent out;
        out.exitStatus = status;
        out.stages = std::move(stages);
        out.analysis = std::move(analysis);
        return out;
    };
    auto failed = task("搜索商品", false);
    failed.error = "执行失败: tapwright 路径为空";
    const struct {
        const char* name;
        ShoppingRunContent content;
        std::string expected;
    } cases[] = {
        {"done", content(0, {}), "完成"},
        {"Ctrl-C", content(130, {{"搜索商品", false, "", {failed}, false}}), "已中断"},
        {"a task failed", content(1, {{"搜索商品", false, "", {task("搜索商品", true), failed}, false}}),
         "未完成：停在「搜索商品」，执行失败: tapwright 路径为空"},
        {"nothing kept", content(1, {{"初筛商品", true, "", {}, false}}, {{{{"甜酸奶", false, "", "含糖"}}, 0, {}}}),
         "未完成：停在「初筛商品」，没有符合偏好的商品"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endingText(c.content), c.expected);
    }
}

}  // namespace
}  // namespace basketeer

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
    refused.cause = "No response from model\nModel service: HTTP 401 from https://x/v1/chat/completions: Incorrect API key";
    refused.error = "异常：finish action的message为空";
    content.stages = {{"进入搜索页", false, "", {refused}, false}};
    const auto html = renderShoppingRunPage(content, "/home/u/traces");

    EXPECT_FALSE(has(html, "<script"));
    EXPECT_TRUE(has(html, "<span class=\"bad\">未完成（退出状态 1）</span>"));
    EXPECT_TRUE(has(html, "<li class=\"task bad\"><a class=\"run-link\" href=\"20260301-080400-40/index.html\">进入搜索页</a> "
                          "<span class=\"bad\">失败</span> <span class=\"meta\">5 步（<span class=\"bad\">5 步失败</span>）"
                          " · 12.5 秒</span>"));
    EXPECT_TRUE(has(html, "Model service: HTTP 401 from https://x/v1/chat/completions: Incorrect API key</pre>"));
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
    visited.tasks = {task("1/2 进入商品信息页面", true)};
    ShoppingProductView cached;
    cached.name = "希腊酸奶";
    cached.fromCache = true;
    content.products = {visited, cached};
    content.stages = {{"初筛商品", true, "保留 2 个，筛掉 0 个", {}, false},
                      {"深度穿透，获取详细信息", false, "", {}, true}};
    const auto html = renderShoppingRunPage(content, "/home/u/reports");

    EXPECT_TRUE(has(html, "href=\"report.html\">推荐报告</a>"));
    EXPECT_TRUE(has(html, "<img src=\"../traces/20260301-080509-42/step-003.png\" alt=\"原味酸奶\">"));
    EXPECT_TRUE(has(html, "<span class=\"rank\">排名 1</span>原味酸奶</h3><p class=\"meta\">价格 ¥29.9 · 评分 88.0/100</p>"));
    EXPECT_TRUE(has(html, "希腊酸奶</h3><p class=\"meta\">使用缓存</p>"));
    EXPECT_LT(html.find("深度穿透"), html.find("原味酸奶"));
}

}  // namespace
}  // namespace basketeer

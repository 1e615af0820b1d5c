/*
 * Tests the HTML recommendation report. Rendering escapes every text from models and pages and
 * links run folders, pictures and pages relative to the report's own folder. It shows ranks,
 * details, filtered products, run facts, a glance table and thumbnails. Writing creates private
 * parent folders and replaces an existing page. twoProducts is the shared fixture: two ranked
 * items, of which only the first has detail text.
 */
#include "basketeer/report/HtmlReport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/Files.h"

namespace basketeer {
namespace {

// The page is checked fragment by fragment, never as a whole.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

HtmlReportContent twoProducts() {
    HtmlReportContent content;
    content.searchKeyword = "酸奶";
    content.preferences = "无糖";
    RecommendationItem first;
    first.rank = 1;
    first.name = "原味酸奶";
    first.price = "29.90";
    first.finalScore = 88;
    first.reason = "配料干净";
    first.product.name = "原味酸奶";
    first.product.descriptionFromList = "0添加蔗糖";
    first.product.productDetailInfo = "¥29.9\n配料：生牛乳";
    // The second item copies the first's price, score and reason, then differs in rank and names
    // and has no detail info, so the no-details path is covered.
    RecommendationItem second = first;
    second.rank = 2;
    second.name = second.product.name = "希腊酸奶";
    second.product.productDetailInfo.clear();
    content.recommendation.recommendations = {first, second};
    content.recommendation.summary = "推荐原味酸奶";
    // The filtered product's third field, its description, is left empty.
    content.recommendation.filteredOutProducts = {{"甜酸奶", "含糖", ""}};
    return content;
}

TEST(HtmlReportTest, TextFromModelsAndPagesStaysText) {
    auto content = twoProducts();
    const std::string hostile = "<script>alert(1)</script>\"'&";
    // The same string of markup characters goes into every field that reaches the page: keyword,
    // preferences, summary, item fields, and a run's folder and label.
    content.searchKeyword = content.preferences = content.recommendation.summary = hostile;
    auto& item = content.recommendation.recommendations[0];
    item.name = item.reason = item.price = item.product.productDetailInfo = hostile;
    item.product.name = hostile;
    // Relative to "/t", the run folder is "<b>run", which the href percent-encodes (see below)
    // instead of writing it as a tag.
    content.productRuns[hostile] = {{"/t/<b>run", hostile}};
    const auto html = renderHtmlReport(content, "/t");
    EXPECT_FALSE(has(html, "<script")) << html;
    EXPECT_FALSE(has(html, "<b>"));
    // All five characters < > " ' & come out as entities.
    EXPECT_TRUE(has(html, "&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"));
    EXPECT_TRUE(has(html, "href=\"%3Cb%3Erun/index.html\""));
}

TEST(HtmlReportTest, RanksDetailsAndRunLinks) {
    auto content = twoProducts();
    content.deliveryOption = "极速达";
    // The first run's instruction has two lines. Its link label is the first line cut short with
    // an ellipsis, and the second line appears nowhere on the page.
    content.productRuns["原味酸奶"] = {{"/home/u/traces/20260301-080509-42", "1.请点击原味酸奶进入商品信息页面，然后等待0.5秒钟;"
                                                                         "2.根据商品名称判断该商品是否是加工食品并记录\n第二行"},
                                       {"/home/u/traces/20260301-080530-43", "获取价格"}};
    // This folder lies outside the report's tree, so the link climbs from "/home/u/reports" up
    // three levels to the root.
    content.searchRuns = {{"/elsewhere/t/20260301-080400-40", "进入搜索页"}};
    content.tokenSummary = "Token 用量：视觉模型 输入 1，输出 2";
    const auto html = renderHtmlReport(content, "/home/u/reports");

    EXPECT_TRUE(has(html, "<title>购物推荐: 酸奶</title>"));
    EXPECT_TRUE(has(html, "偏好/要求: 无糖 · 配送: 极速达"));
    EXPECT_LT(html.find("id=\"rank-1\""), html.find("id=\"rank-2\""));
    // An integral score of 88 is shown with one decimal.
    EXPECT_TRUE(has(html, "评分: 88.0/100"));
    EXPECT_TRUE(has(html, "<pre>¥29.9\n配料：生牛乳</pre>"));
    EXPECT_TRUE(has(html, "列表信息: 0添加蔗糖"));
    EXPECT_TRUE(has(html, "甜酸奶 <span class=\"meta\">原因: 含糖</span>"));
    // Relative from the page's folder, labelled by the stage or else the instruction's first line shortened.
    EXPECT_TRUE(has(html, "href=\"../traces/20260301-080509-42/index.html\">1.请点击原味酸奶进入商品信息页面，然后等待0.5秒钟;"
                          "2.根据商品名称判断该商品是否是加工食品…</a>"));
    EXPECT_TRUE(has(html, "href=\"../../../elsewhere/t/20260301-080400-40/index.html\">进入搜索页</a>"));
    EXPECT_FALSE(has(html, "第二行"));
    EXPECT_TRUE(has(html, "手机任务记录 (2)"));
    // The second product has no runs, so no run list follows its section.
    EXPECT_EQ(html.find("手机任务记录", html.find("id=\"rank-2\"")), std::string::npos) << "no runs, no list";
    EXPECT_TRUE(has(html, "<footer class=\"meta\"><p>Token 用量：视觉模型 输入 1，输出 2</p></footer>"));

    // With no items and no delivery option, the page shows the empty message and no delivery text
    // at all.
    content.recommendation.recommendations.clear();
    content.deliveryOption.clear();
    const auto empty = renderHtmlReport(content, "/home/u/reports");
    EXPECT_TRUE(has(empty, "<p>暂无推荐商品</p>"));
    EXPECT_FALSE(has(empty, "配送"));
}

// What a shopper looks for first: when the prices were seen, what it cost, the ranking at a glance
// with prices in yuan, a picture of each product, and the way to the run behind it.
TEST(HtmlReportTest, RunFactsGlanceTableAndPictures) {
    auto content = twoProducts();
    content.startedAt = "2026-03-01 08:05:09";
    content.duration = "3 分 12 秒";
    content.tokenSummary = "Token 用量：视觉模型 输入 1，输出 2";
    content.thumbnails["原味酸奶"] = "/home/u/traces/20260301-080509-42/step-004.png";
    // The run page and the run list are linked relative to the report's folder, like run folders.
    content.shoppingRunPage = "/home/u/reports/report-run.html";
    content.runList = "/home/u/traces/index.html";
    const auto html = renderHtmlReport(content, "/home/u/reports");
    // An unset delivery option reads as 不限.
    EXPECT_TRUE(has(html, "偏好/要求: 无糖 · 配送: 不限"));
    EXPECT_TRUE(has(html, "开始 <span class=\"nowrap\">2026-03-01 08:05:09</span> · 用时 3 分 12 秒 · Token 用量：视觉模型 输入 1，输出 2 · "
                          "<a class=\"shopping-run-link\" href=\"report-run.html\">运行过程</a> · "
                          "<a class=\"run-list\" href=\"../traces/index.html\">全部运行</a>"));
    // A glance-table row holds the rank, a link to the item's anchor, the price with ¥ added, and
    // the score.
    EXPECT_TRUE(has(html, "<tr><td class=\"num\">1</td><td><a href=\"#rank-1\">原味酸奶</a></td><td class=\"num\">¥29.90</td>"
                          "<td class=\"num\">88.0</td></tr>"));
    EXPECT_TRUE(has(html, "<p>价格: ¥29.90 · "));
    EXPECT_TRUE(has(html, "<img src=\"../traces/20260301-080509-42/step-004.png\" alt=\"原味酸奶\">"));
    // The second product has no thumbnail, so its section has no image.
    EXPECT_EQ(html.find("<img", html.find("id=\"rank-2\"")), std::string::npos) << "no picture, no image";
    // Only a bare number gets the ¥ prefix. A price already carrying ¥, the full-width ￥ or a
    // trailing 元 is kept as it is, and empty stays empty.
    for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
             {"29.9", "¥29.9"}, {"¥29.9", "¥29.9"}, {"￥29.9", "￥29.9"}, {"29.9元", "29.9元"}, {"", ""}}) {
        EXPECT_EQ(priceWithCurrency(given), shown);
    }
}

// Both missing parent folders are created, and the second write replaces the first. The file holds
// what rendering gives for the page's own folder.
TEST(HtmlReportTest, WritesIntoANewFolderAndReplacesAnOldPage) {
    platform::PrivateTempDir dir("html-report-test");
    const auto path = platform::joinPath(dir.path(), "a/b/report.html");
    ASSERT_TRUE(writeHtmlReport(path, twoProducts()));
    ASSERT_TRUE(writeHtmlReport(path, twoProducts()));
    EXPECT_EQ(platform::readFile(path), renderHtmlReport(twoProducts(), platform::joinPath(dir.path(), "a/b")));
    // Private, as the shopping run's page makes them, whichever of the two is written first.
    for (const char* folder : {"a", "a/b"}) {
        // Both folders must have mode 0700.
        struct stat info {};
        ASSERT_EQ(::stat(platform::joinPath(dir.path(), folder).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

}  // namespace
}  // namespace basketeer

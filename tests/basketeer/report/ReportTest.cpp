/*
 * Tests the console report helpers: score formatting, the reasoning line, the lists of dropped and
 * kept products, and the ranked recommendation printout. Each helper writes only to the stream it
 * is given, so each test compares that stream's whole text.
 */
#include "basketeer/report/Report.h"

#include <sstream>

#include <gtest/gtest.h>

namespace basketeer {
namespace {

// The shortest digits that round-trip are used, with ".0" added when there is no fraction or
// exponent. So 85 gives "85.0" and 1e15 prints all its digits, while 1e16 and 1e-05 switch to
// exponent form with no ".0".
TEST(ReportTest, ScoreIsShortestRoundTripWithFraction) {
    const struct {
        double score;
        const char* text;
    } cases[] = {
        {85, "85.0"},        {87.5, "87.5"},   {0, "0.0"},     {100, "100.0"},
        {85.25, "85.25"},    {0.1, "0.1"},     {-3, "-3.0"},   {66.66666666666667, "66.66666666666667"},
        {1e15, "1000000000000000.0"},          {1e-05, "1e-05"}, {1e16, "1e+16"}, {0.0001, "0.0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatScore(c.score), c.text);
    }
}

TEST(ReportTest, ReasoningShownOnlyWhenPresent) {
    // An absent reasoning and an empty one both print nothing.
    for (const auto& reasoning : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        std::ostringstream err;
        displayReasoning(reasoning, err);
        EXPECT_EQ(err.str(), "");
    }
    std::ostringstream err;
    displayReasoning("先看配料", err);
    EXPECT_EQ(err.str(), "思考过程:先看配料\n");
}

// An empty list prints nothing, not even the heading. The description line appears only when it is
// non-empty and comes before the reason, and each entry ends with a blank line.
TEST(ReportTest, FilteredOutProductsPrintDescriptionOnlyWhenGiven) {
    std::ostringstream none;
    displayFilteredOutProducts({}, none);
    EXPECT_EQ(none.str(), "");

    std::ostringstream err;
    displayFilteredOutProducts({{"甜酸奶", "含糖高", "风味发酵乳 200g"}, {"果粒酸奶", "添加果酱", ""}}, err);
    EXPECT_EQ(err.str(),
              "在搜索结果列表被筛掉的商品:\n"
              "  • 甜酸奶\n"
              "    描述: 风味发酵乳 200g\n"
              "    原因: 含糖高\n"
              "\n"
              "  • 果粒酸奶\n"
              "    原因: 添加果酱\n"
              "\n");
}

// The count line is printed even for zero. Each entry shows only name and description, so the
// price is not shown, and an empty description still leaves ": ".
TEST(ReportTest, FilteredProductsCountAlsoWhenEmpty) {
    std::ostringstream none;
    displayFilteredProducts({}, none);
    EXPECT_EQ(none.str(), "初筛获取到 0 个符合偏好的商品\n");

    std::ostringstream err;
    displayFilteredProducts({{0, "原味酸奶", "¥29.9", "无添加糖 1kg", ""}, {1, "希腊酸奶", "", "", ""}}, err);
    EXPECT_EQ(err.str(),
              "初筛获取到 2 个符合偏好的商品\n"
              "  • 原味酸奶: 无添加糖 1kg\n"
              "  • 希腊酸奶: \n");
}

// With no items there is the summary, then the empty message, with no ranking heading.
TEST(ReportTest, RecommendationWithoutItems) {
    Recommendation recommendation;
    recommendation.summary = "分析失败";
    std::ostringstream out;
    formatAndDisplayRecommendations(recommendation, out);
    EXPECT_EQ(out.str(), "推荐结果: 分析失败\n暂无推荐商品\n");
}

TEST(ReportTest, RankedItemsWithAndWithoutDetails) {
    Recommendation recommendation;
    recommendation.summary = "首选原味酸奶";
    // The fields in order are rank, name, price, score, reason and product.
    RecommendationItem first{1, "原味酸奶", "29.90", 87.5, "配料干净", {}};
    first.product.productDetailInfo = "¥29.9\n配料：生牛乳";
    RecommendationItem second{2, "希腊酸奶", "35.00", 60, "含糖", {}};
    recommendation.recommendations = {first, second};

    std::ostringstream out;
    formatAndDisplayRecommendations(recommendation, out);
    // Only the item with detail info gets the detail block. Its text is followed directly by the
    // next rank with no blank line, and an item without details ends after its blank line.
    EXPECT_EQ(out.str(),
              "推荐结果: 首选原味酸奶\n"
              "\n"
              "具体排名:\n"
              "【排名 1】原味酸奶\n"
              "价格: 29.90\n"
              "评分: 87.5/100\n"
              "评分理由: 配料干净\n"
              "\n"
              "附：商品详情\n"
              "¥29.9\n配料：生牛乳\n"
              "【排名 2】希腊酸奶\n"
              "价格: 35.00\n"
              "评分: 60.0/100\n"
              "评分理由: 含糖\n"
              "\n");
}

}  // namespace
}  // namespace basketeer

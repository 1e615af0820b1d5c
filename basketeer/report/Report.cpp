/*
 * Formats the console output of the filtering and ranking steps, and the score text that both
 * reports share. The display functions write plain text with fixed labels to whatever stream they
 * are given. formatScore turns a double into its shortest round-tripping decimal through
 * shortestRoundTrip, which tries increasing printf precisions.
 */
#include "basketeer/report/Report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace basketeer {

namespace {

// printf with the precision that first reads back as the same value; snprintf rather than
// std::to_chars because older macOS runtimes lack the floating-point overloads.
std::string shortestRoundTrip(double value, const char* format, int firstPrecision, int lastPrecision) {
    // If no precision in the range reads back exactly, the text from the last precision tried is
    // returned.
    char buffer[512];
    for (int precision = firstPrecision; precision <= lastPrecision; ++precision) {
        std::snprintf(buffer, sizeof buffer, format, precision, value);
        // Stops at the first precision whose text parses back to the same double. For example, 0.1
        // stops at "%.1f", while one third keeps going until its digits reproduce the stored
        // value.
        if (std::strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

}  // namespace

std::string formatScore(double score) {
    if (std::isnan(score)) return "nan";
    if (std::isinf(score)) return score < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(score);
    // Zero is excluded so that it takes the fixed branch as "0.0". A value of 1e-5 takes the
    // exponent branch and stops at precision 0 as "1e-05".
    if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        return shortestRoundTrip(score, "%.*e", 0, 17);
    }
    // At least one decimal, so a whole number still shows ".0".
    return shortestRoundTrip(score, "%.*f", 1, 40);
}

void displayReasoning(const std::optional<std::string>& reasoning, std::ostream& err) {
    // Nothing is printed for absent or empty reasoning, not even the label.
    if (!reasoning || reasoning->empty()) return;
    err << "思考过程:" << *reasoning << "\n";
}

void displayFilteredOutProducts(const std::vector<FilteredOutProduct>& products, std::ostream& err) {
    if (products.empty()) return;
    err << "在搜索结果列表被筛掉的商品:\n";
    for (const auto& product : products) {
        err << "  • " << product.name << "\n";
        if (!product.description.empty()) err << "    描述: " << product.description << "\n";
        err << "    原因: " << product.reason << "\n";
        err << "\n";
    }
}

void displayFilteredProducts(const std::vector<Product>& products, std::ostream& err) {
    err << "初筛获取到 " << products.size() << " 个符合偏好的商品\n";
    for (const auto& product : products) {
        err << "  • " << product.name << ": " << product.descriptionFromList << "\n";
    }
}

void formatAndDisplayRecommendations(const Recommendation& recommendation, std::ostream& out) {
    out << "推荐结果: " << recommendation.summary << "\n";
    // An empty ranking prints the summary and the placeholder, then returns. It flushes here
    // because the final flush is skipped.
    if (recommendation.recommendations.empty()) {
        out << "暂无推荐商品\n" << std::flush;
        return;
    }
    out << "\n" << "具体排名:\n";
    for (const auto& item : recommendation.recommendations) {
        out << "【排名 " << item.rank << "】" << item.name << "\n";
        out << "价格: " << item.price << "\n";
        out << "评分: " << formatScore(item.finalScore) << "/100\n";
        out << "评分理由: " << item.reason << "\n";
        out << "\n";
        if (!item.product.productDetailInfo.empty()) {
            out << "附：商品详情\n" << item.product.productDetailInfo << "\n";
        }
    }
    out << std::flush;
}

}  // namespace basketeer

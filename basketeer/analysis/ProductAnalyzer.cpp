#include "basketeer/analysis/ProductAnalyzer.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <utility>

#include "basketeer/analysis/AnalysisPrompts.h"
#include "basketeer/report/SectionHeaders.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kOpeningFence = "```json";

// Applied in this order; the curly quotes and full-width punctuation models like to substitute.
constexpr std::pair<std::string_view, std::string_view> kNameNormalisation[] = {
    {"（", "("}, {"）", ")"}, {"【", "["}, {"】", "]"}, {"‘", "'"}, {"’", "'"}, {"“", "\""}, {"”", "\""},
    {"，", ","}, {"。", "."}, {"：", ":"}, {"；", ";"}, {"！", "!"}, {"？", "?"}, {"＊", "*"}, {"＋", "+"},
};

// Length in bytes of the UTF-8 sequence at `pos` and its scalar; an invalid byte counts as one
// unit of its own (with a scalar that is never white space).
std::pair<std::size_t, char32_t> decodeUtf8(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t scalar = 0;
    if (lead < 0x80) return {1, lead};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        scalar = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        scalar = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        scalar = lead & 0x07;
    } else {
        return {1, 0xFFFFFFFF};
    }
    if (pos + length > text.size()) return {1, 0xFFFFFFFF};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if ((byte & 0xC0) != 0x80) return {1, 0xFFFFFFFF};
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    return {length, scalar};
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string stringMember(const nlohmann::json& object, const char* key, std::string fallback = {}) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

const nlohmann::json* arrayOfObjects(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const auto& element : *it) {
        if (!element.is_object()) return nullptr;
    }
    return &*it;
}

// A rank is taken only when it is a whole number.
std::int64_t readRank(const nlohmann::json& item) {
    const auto it = item.find("rank");
    if (it == item.end()) return 0;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) return 0;
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (std::isfinite(value) && value == std::floor(value) && value >= -9223372036854775808.0 &&
            value < 9223372036854775808.0) {
            return static_cast<std::int64_t>(value);
        }
    }
    return 0;
}

// A plain decimal number and nothing else: "90", "87.5", "-1e2"; not "90分", " 90", "inf" or hex.
std::optional<double> readDecimal(const std::string& text) {
    std::size_t pos = 0;
    const auto digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        return pos - start;
    };
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t mantissa = digits();
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (digits() == 0) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

double readScore(const nlohmann::json& item) {
    const auto it = item.find("final_score");
    if (it == item.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return readDecimal(it->get<std::string>()).value_or(0);
    return 0;
}

StreamCallback echoToStandardError() {
    return [](std::string_view piece, bool) { std::cerr << piece << std::flush; };
}

std::optional<AnalysisReply> askModel(AnalysisModel& model, const std::string& system, const std::string& user,
                                      int maxTokens, bool streaming) {
    const std::vector<ChatMessage> messages{{"system", system}, {"user", user}};
    auto reply = model.chatCompletions(messages, 0.3, maxTokens, streaming ? echoToStandardError() : StreamCallback{});
    if (streaming) std::cerr << "\n" << std::flush;
    return reply;
}

const Product* matchProduct(const std::string& name, const std::vector<Product>& products,
                            const std::map<std::string, const Product*>& byNormalisedName) {
    for (const auto& product : products) {
        if (product.name == name) return &product;
    }
    if (const auto it = byNormalisedName.find(normalizeProductName(name)); it != byNormalisedName.end()) {
        return it->second;
    }
    return nullptr;
}

}  // namespace

std::string normalizeProductName(std::string_view name) {
    std::string_view rest = name;
    for (;;) {
        if (endsWith(rest, "...")) {
            rest.remove_suffix(3);
        } else if (endsWith(rest, "…")) {
            rest.remove_suffix(std::string_view("…").size());
        } else {
            break;
        }
    }
    std::string text(rest);
    for (const auto& [from, to] : kNameNormalisation) text = platform::replaceAll(text, from, to);

    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [length, scalar] = decodeUtf8(text, pos);
        if (!platform::isUnicodeWhiteSpace(scalar)) result.append(text, pos, length);
        pos += length;
    }
    return result;
}

std::optional<Product> findProductBySubstring(std::string_view name, const std::vector<Product>& products) {
    const std::string wanted = normalizeProductName(name);
    if (wanted.empty() || products.empty()) return std::nullopt;
    const Product* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& product : products) {
        const std::string candidate = normalizeProductName(product.name);
        if (candidate.empty()) continue;
        if (!platform::contains(wanted, candidate) && !platform::contains(candidate, wanted)) continue;
        const std::size_t length = std::min(platform::graphemeCount(wanted), platform::graphemeCount(candidate));
        if (length > bestLength) {
            best = &product;
            bestLength = length;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::string extractJSON(std::string_view reply) {
    std::string text(reply);
    if (platform::contains(text, kOpeningFence)) {
        const auto pieces = platform::split(text, kOpeningFence);
        if (pieces.size() >= 2) {
            const std::string& inner = pieces[1];
            text = platform::trim(std::string_view(inner).substr(0, inner.find(kFence)));
        }
    } else if (platform::contains(text, kFence)) {
        const auto pieces = platform::split(text, kFence);
        if (pieces.size() >= 2) text = platform::trim(pieces[1]);
    }
    text = platform::trim(text);
    if (!text.starts_with('{')) {
        const auto open = text.find('{');
        if (open != std::string::npos) text.erase(0, open);
    }
    if (text.starts_with('{')) {
        const auto close = text.rfind('}');
        if (close != std::string::npos) text.erase(close + 1);
    }
    return text;
}

std::optional<nlohmann::json> safeJSONLoads(std::string_view text, std::string_view /*context*/) {
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

FilterResult parseAndFilterProducts(AnalysisModel& apiClient, const std::string& searchResult,
                                    const std::string& requirement, const std::string& preferences, bool streaming) {
    printDecisionModelSection("初筛商品:根据列表信息排除掉明显不符合用户偏好/要求的商品");
    const auto reply = askModel(apiClient, filterSystemPrompt(),
                                filterUserPrompt(searchResult, requirement, preferences), 2048, streaming);
    if (!reply) return {};

    const auto object = safeJSONLoads(extractJSON(reply->content), "parse_filter_products");
    if (!object || object->empty()) return {};
    const nlohmann::json* kept = arrayOfObjects(*object, "filtered_products");
    if (kept == nullptr) return {};

    FilterResult result;
    if (const nlohmann::json* excluded = arrayOfObjects(*object, "filtered_out_products")) {
        for (const auto& element : *excluded) {
            result.filteredOut.push_back({stringMember(element, "name", "Unknown"),
                                          stringMember(element, "reason", "未知原因"),
                                          stringMember(element, "description")});
        }
    }
    std::int64_t index = 0;
    for (const auto& element : *kept) {
        Product product;
        product.index = index++;
        product.name = stringMember(element, "name");
        product.price = stringMember(element, "price");
        product.descriptionFromList = stringMember(element, "description");
        result.products.push_back(std::move(product));
    }
    result.reasoning = reply->reasoningContent;
    return result;
}

EvaluationResult evaluateAndRecommend(AnalysisModel& apiClient, const std::vector<Product>& products,
                                      const std::string& requirement, const std::string& preferences,
                                      const std::vector<FilteredOutProduct>& filteredOutProducts, bool streaming) {
    printDecisionModelSection("综合评价与推荐");
    EvaluationResult result;
    result.recommendation.products = products;
    result.recommendation.filteredOutProducts = filteredOutProducts;

    const auto reply = askModel(apiClient, evaluationSystemPrompt(),
                                evaluationUserPrompt(products, requirement, preferences), 4096, streaming);
    if (!reply) {
        result.recommendation.summary = "分析失败";
        return result;
    }
    result.reasoning = reply->reasoningContent;

    const auto object = safeJSONLoads(extractJSON(reply->content), "evaluate_recommend");
    const std::optional<std::string> summary =
        object && object->contains("summary") && (*object)["summary"].is_string()
            ? std::optional<std::string>((*object)["summary"].get<std::string>())
            : std::nullopt;
    const nlohmann::json* items = object ? arrayOfObjects(*object, "recommendations") : nullptr;
    if (!summary || items == nullptr) {
        result.recommendation.summary = "分析完成";
        return result;
    }
    result.recommendation.summary = *summary;

    // A later candidate with the same normalised name wins, like any map insert.
    std::map<std::string, const Product*> byNormalisedName;
    for (const auto& product : products) byNormalisedName[normalizeProductName(product.name)] = &product;

    for (const auto& element : *items) {
        const auto nameIt = element.find("name");
        if (nameIt == element.end() || !nameIt->is_string()) continue;
        const auto name = nameIt->get<std::string>();

        std::optional<Product> matched;
        if (const Product* direct = matchProduct(name, products, byNormalisedName)) {
            matched = *direct;
        } else {
            matched = findProductBySubstring(name, products);
        }
        if (!matched) {
            std::cerr << "⚠ 推荐商品名称无法匹配: \"" << name << "\"\n" << std::flush;
            continue;
        }

        RecommendationItem item;
        item.rank = readRank(element);
        item.name = name;
        item.price = stringMember(element, "price", matched->price);
        item.finalScore = readScore(element);
        item.reason = stringMember(element, "reason");
        item.product = std::move(*matched);
        result.recommendation.recommendations.push_back(std::move(item));
    }
    return result;
}

}  // namespace basketeer

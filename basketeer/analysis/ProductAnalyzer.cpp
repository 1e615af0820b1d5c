/*
 * Runs the two analysis stages against the model. parseAndFilterProducts sends the filter prompts
 * and turns the reply's JSON into kept and excluded products. evaluateAndRecommend sends the
 * candidates with their details and maps each recommendation back to a candidate by name. Both
 * stages go through askModel, cut the JSON object out of the reply with extractJSON, and fall back
 * to defaults for missing or mistyped members instead of failing. A failed request gives an empty
 * filter result or the summary "分析失败".
 */
#include "basketeer/analysis/ProductAnalyzer.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "basketeer/analysis/AnalysisPrompts.h"
#include "basketeer/analysis/ProductNames.h"
#include "platform/JsonNumbers.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kOpeningFence = "```json";

// The fallback is returned both when the key is absent and when the value is not a string, so a
// numeric price such as 15 is not converted.
std::string stringMember(const nlohmann::json& object, const char* key, std::string fallback = {}) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

// All or nothing: a single non-object element rejects the whole array, which callers treat like a
// missing key. An empty array is accepted.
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
    // A value that integralValue rejects falls back to 0, the same as a missing rank.
    return platform::integralValue(*it).value_or(0);
}

// A plain decimal number and nothing else: "90", "87.5", "-1e2"; not "90分", " 90", "inf" or hex.
std::optional<double> readDecimal(const std::string& text) {
    std::size_t pos = 0;
    const auto digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        return pos - start;
    };
    // The leading sign is optional and is checked only once, before the mantissa.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t mantissa = digits();
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        mantissa += digits();
    }
    // Needs at least one digit on either side of the point: ".5" passes, "." and "-" do not.
    if (mantissa == 0) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        // An exponent marker must be followed by digits, so "1e" and "1e+" are rejected.
        if (digits() == 0) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    // strtod only ever sees text that already matched the grammar. "1e999" passes the grammar but
    // overflows to infinity, and the next check drops it.
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// A JSON number is taken as it is. A string is parsed strictly, so "90分" scores 0. A bool, null or
// anything else also scores 0.
double readScore(const nlohmann::json& item) {
    const auto it = item.find("final_score");
    if (it == item.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return readDecimal(it->get<std::string>()).value_or(0);
    return 0;
}

// The reply, or none when the request failed (the client has said why).
std::optional<AnalysisReply> askModel(AnalysisModel& model, std::ostream& console, const std::string& system,
                                      const std::string& user, int maxTokens, bool streaming) {
    const std::vector<ChatMessage> messages{{"system", system}, {"user", user}};
    StreamCallback echo;
    // Flushed piece by piece, so that the answer shows while it is being written.
    if (streaming) echo = [&console](std::string_view piece, bool) { console << piece << std::flush; };
    // Both stages use the fixed temperature 0.3.
    auto result = model.chatCompletions(messages, 0.3, maxTokens, echo);
    // The closing newline is written even when the request failed partway through a stream.
    if (streaming) console << "\n" << std::flush;
    // The error part is dropped because the client has already printed it.
    return std::move(result.reply);
}

// Exact equality is checked first, in candidate order, so the first identical name wins. Only
// after that is the normalised-name map consulted.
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

// A fenced reply "```json\n{…}\n```" splits into pieces whose second one is "\n{…}\n```"; cutting
// at the next fence and trimming leaves "{…}". A bare ``` fence takes the second piece whole. Text
// with no "{" is returned merely trimmed, and parsing then fails.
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
    // Surrounding prose is cut off: "结果如下：{"a":1} 完毕" becomes {"a":1}, running from the first "{"
    // to the last "}".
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

std::optional<nlohmann::json> parseJsonObject(std::string_view text) {
    // Parsing without exceptions turns invalid text into a discarded value rather than a throw.
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

FilterResult parseAndFilterProducts(AnalysisModel& analysisModel, std::ostream& console, const std::string& searchResult,
                                    const std::string& requirement, const std::string& preferences, bool streaming) {
    const auto reply = askModel(analysisModel, console, filterSystemPrompt(),
                                filterUserPrompt(searchResult, requirement, preferences), 2048, streaming);
    // An empty FilterResult has no products, no exclusions and no reasoning.
    if (!reply) return {};

    const auto object = parseJsonObject(extractJSON(reply->content));
    // An empty object, or a missing or malformed filtered_products, also gives the empty result,
    // and the reasoning of a reply that did arrive is dropped.
    if (!object || object->empty()) return {};
    const nlohmann::json* kept = arrayOfObjects(*object, "filtered_products");
    if (kept == nullptr) return {};

    FilterResult result;
    // The exclusion list is optional: if it is missing or malformed, the kept products are still
    // read.
    if (const nlohmann::json* excluded = arrayOfObjects(*object, "filtered_out_products")) {
        for (const auto& element : *excluded) {
            result.filteredOut.push_back({stringMember(element, "name", "Unknown"),
                                          stringMember(element, "reason", "未知原因"),
                                          stringMember(element, "description")});
        }
    }
    // The index counts kept elements from 0, including elements whose name was missing and came
    // out empty.
    std::int64_t index = 0;
    for (const auto& element : *kept) {
        Product product;
        product.index = index++;
        product.name = stringMember(element, "name");
        product.price = stringMember(element, "price");
        product.descriptionFromList = stringMember(element, "description");
        result.products.push_back(std::move(product));
    }
    result.reasoning = reply->reasoning;
    return result;
}

EvaluationResult evaluateAndRecommend(AnalysisModel& analysisModel, std::ostream& console,
                                      const std::vector<Product>& products, const std::string& requirement,
                                      const std::string& preferences,
                                      const std::vector<FilteredOutProduct>& filteredOutProducts, bool streaming) {
    // Candidates and exclusions are copied in before the request, so every return path carries
    // them.
    EvaluationResult result;
    result.recommendation.products = products;
    result.recommendation.filteredOutProducts = filteredOutProducts;

    const auto reply = askModel(analysisModel, console, evaluationSystemPrompt(),
                                evaluationUserPrompt(products, requirement, preferences), 4096, streaming);
    if (!reply) {
        result.recommendation.summary = "分析失败";
        return result;
    }
    // Reasoning is kept even when the content that follows fails to parse.
    result.reasoning = reply->reasoning;

    const auto object = parseJsonObject(extractJSON(reply->content));
    const std::optional<std::string> summary =
        object && object->contains("summary") && (*object)["summary"].is_string()
            ? std::optional<std::string>((*object)["summary"].get<std::string>())
            : std::nullopt;
    const nlohmann::json* items = object ? arrayOfObjects(*object, "recommendations") : nullptr;
    // Both a string summary and a valid recommendations array are required; otherwise the result
    // has the summary "分析完成" and no recommendations.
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
        // Elements without a string name are skipped silently, whereas an unmatched name is
        // reported below.
        if (nameIt == element.end() || !nameIt->is_string()) continue;
        const auto name = nameIt->get<std::string>();

        std::optional<Product> matched;
        if (const Product* direct = matchProduct(name, products, byNormalisedName)) {
            matched = *direct;
        } else {
            // A substring search is the last resort, tried only after exact and normalised
            // matching both fail.
            matched = findProductBySubstring(name, products);
        }
        if (!matched) {
            console << "⚠ 推荐商品名称无法匹配: \"" << name << "\"\n" << std::flush;
            continue;
        }

        RecommendationItem item;
        item.rank = readRank(element);
        // The name keeps the model's spelling; the matched candidate is stored separately in
        // item.product.
        item.name = name;
        // The candidate's own price is used when the reply's price is missing or not a string.
        item.price = stringMember(element, "price", matched->price);
        item.finalScore = readScore(element);
        item.reason = stringMember(element, "reason");
        item.product = std::move(*matched);
        result.recommendation.recommendations.push_back(std::move(item));
    }
    // Recommendations stay in reply order and are not sorted here; a product listed twice by the
    // model appears twice.
    return result;
}

}  // namespace basketeer

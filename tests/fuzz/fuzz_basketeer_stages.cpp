// libFuzzer entry: any bytes as the analysis model's reply to both stages, filtering and then
// evaluation, through the tests' stand-in model, with the console kept in memory. The candidates
// evaluated are those the filter kept plus a fixed few, so the reply can name either kind.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "basketeer/analysis/ProductAnalyzer.h"
#include "basketeer/report/Report.h"
#include "platform/Text.h"
#include "tests/basketeer/StageFakes.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using basketeer::Product;

// Five products whose index is their position at push time (0 to 4), all with the same price and
// detail text, so only the name tells them apart; the empty name and the one-letter "A" let a
// reply name a candidate with very little text.
std::vector<Product> fixedCandidates() {
    const char* names[] = {"小米 Redmi K70 至尊版 12GB+256GB", "Apple iPhone 15（128GB）黑色", "华为 Mate 60 Pro…", "", "A"};
    std::vector<Product> products;
    for (const char* name : names) {
        Product product;
        product.index = static_cast<std::int64_t>(products.size());
        product.name = name;
        product.price = "¥1999";
        product.productDetailInfo = "详情";
        products.push_back(product);
    }
    return products;
}

// Members of the reply's object the checks compare with: none when the reply has no object.
const nlohmann::json* arrayMember(const std::optional<nlohmann::json>& object, const char* key) {
    // Yields null when there is no object, no such key, or a member that is not an array, so the
    // checks treat a non-array member exactly like a missing one.
    if (!object || !object->contains(key) || !(*object)[key].is_array()) return nullptr;
    return &(*object)[key];
}

// Name, price and detail must all match, so a recommendation passes only when it carries a copy of
// some candidate and not a product assembled from the reply's own fields.
bool namesACandidate(const Product& product, const std::vector<Product>& candidates) {
    for (const auto& candidate : candidates) {
        if (candidate.name == product.name && candidate.price == product.price &&
            candidate.productDetailInfo == product.productDetailInfo)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    // The input's length picks the mode, so one corpus covers both paths: a 7-byte reply streams
    // and an 8-byte one does not.
    const bool streaming = size % 2 == 1;
    // The object the stages themselves would cut out and parse; every check below compares the
    // stages' results with it.
    const auto object = basketeer::parseJsonObject(basketeer::extractJSON(reply));

    basketeer::fakes::FakeAnalysisModel model;
    // Replies are used in queue order: the filter stage takes this one, without reasoning. The
    // evaluation stage takes the next one, whose reasoning "推理" must reach evaluated.reasoning.
    model.replies.push_back(basketeer::fakes::modelReply(reply));
    model.replies.push_back(basketeer::fakes::modelReply(reply, "推理"));
    std::ostringstream console;

    const auto filtered = basketeer::parseAndFilterProducts(model, console, "搜索结果", "手机", "性价比", streaming);
    // Kept products are renumbered 0, 1, 2… whatever indexes the reply gave them.
    for (std::size_t i = 0; i < filtered.products.size(); ++i) FUZZ_CHECK(filtered.products[i].index == std::int64_t(i));
    // Whenever the filter keeps anything, it keeps exactly one product per entry of
    // filtered_products.
    if (const auto* kept = arrayMember(object, "filtered_products"); kept && !filtered.products.empty())
        FUZZ_CHECK(filtered.products.size() == kept->size());
    // Without a filtered_products array, nothing is kept and nothing is reported as filtered out.
    if (!arrayMember(object, "filtered_products")) FUZZ_CHECK(filtered.products.empty() && filtered.filteredOut.empty());

    auto candidates = filtered.products;
    for (auto& product : fixedCandidates()) candidates.push_back(product);
    const auto evaluated = basketeer::evaluateAndRecommend(model, console, candidates, "手机", "性价比",
                                                           filtered.filteredOut, streaming);
    // Both stages asked the model once each, and both queued replies were used.
    FUZZ_CHECK(model.requests.size() == 2 && model.replies.empty());
    FUZZ_CHECK(evaluated.reasoning == std::optional<std::string>("推理"));
    const auto& recommendation = evaluated.recommendation;
    // The recommendation lists every candidate it was given, whether or not the reply mentions it.
    FUZZ_CHECK(recommendation.products.size() == candidates.size());

    std::size_t named = 0;  // recommendation items whose name is a string
    if (const auto* items = arrayMember(object, "recommendations")) {
        // An item counts only when it is an object with a string "name"; for [{"name":"A"}, 3,
        // {"name":1}] the count is 1, and no more recommendations than that may come back.
        for (const auto& item : *items) named += item.is_object() && item.contains("name") && item["name"].is_string();
    }
    FUZZ_CHECK(recommendation.recommendations.size() <= named);
    for (const auto& item : recommendation.recommendations) {
        FUZZ_CHECK(namesACandidate(item.product, candidates));
        for (const auto& candidate : candidates) {
            // A candidate with exactly the recommended name is the one it means.
            if (candidate.name == item.name) {
                // The first candidate whose name matches exactly must be the one chosen, so a near
                // match never wins over an exact one.
                FUZZ_CHECK(item.product.name == item.name);
                break;
            }
        }
        // NaN never compares equal and infinities have no score text to check, so only finite
        // scores are required to print as text that parses back to the same double.
        if (std::isfinite(item.finalScore)) {
            const auto shown = basketeer::formatScore(item.finalScore);
            FUZZ_CHECK(std::strtod(shown.c_str(), nullptr) == item.finalScore);
        }
    }

    // The display calls and the report run on reply-derived text; both streams must stay valid
    // UTF-8 whatever the bytes were.
    basketeer::displayReasoning(filtered.reasoning, console);
    basketeer::displayFilteredOutProducts(filtered.filteredOut, console);
    basketeer::displayFilteredProducts(filtered.products, console);
    std::ostringstream report;
    basketeer::formatAndDisplayRecommendations(recommendation, report);
    FUZZ_CHECK(platform::isValidUtf8(console.str()) && platform::isValidUtf8(report.str()));
    return 0;
}

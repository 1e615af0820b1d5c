#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "basketeer/analysis/Product.h"
#include "basketeer/analysis/Recommendation.h"
#include "basketeer/analysis/APIClient.h"

namespace basketeer {

struct FilterResult {
    std::vector<Product> products;
    std::vector<FilteredOutProduct> filteredOut;
    std::optional<std::string> reasoning;
};

struct EvaluationResult {
    Recommendation recommendation;
    std::optional<std::string> reasoning;
};

// streaming: pass a stream callback to the model (the configuration's enableStreaming).
FilterResult parseAndFilterProducts(AnalysisModel& apiClient, const std::string& searchResult,
                                    const std::string& requirement, const std::string& preferences, bool streaming);
EvaluationResult evaluateAndRecommend(AnalysisModel& apiClient, const std::vector<Product>& products,
                                      const std::string& requirement, const std::string& preferences,
                                      const std::vector<FilteredOutProduct>& filteredOutProducts, bool streaming);

std::string extractJSON(std::string_view reply);
std::optional<nlohmann::json> safeJSONLoads(std::string_view text, std::string_view context);
std::string normalizeProductName(std::string_view name);
std::optional<Product> findProductBySubstring(std::string_view name, const std::vector<Product>& products);

}  // namespace basketeer

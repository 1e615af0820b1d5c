#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "basketeer/analysis/AnalysisModel.h"
#include "basketeer/analysis/Product.h"
#include "basketeer/analysis/Recommendation.h"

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

// When streaming (the configuration's enableStreaming), both stages echo the model's pieces there as they arrive, followed by one newline.
FilterResult parseAndFilterProducts(AnalysisModel& analysisModel, std::ostream& console, const std::string& searchResult,
                                    const std::string& requirement, const std::string& preferences, bool streaming);
// A recommended name that matches no candidate is reported on the console and left out.
EvaluationResult evaluateAndRecommend(AnalysisModel& analysisModel, std::ostream& console,
                                      const std::vector<Product>& products, const std::string& requirement,
                                      const std::string& preferences,
                                      const std::vector<FilteredOutProduct>& filteredOutProducts, bool streaming);

// The JSON object a reply holds: inside a code fence when there is one, from the first "{" to the last "}".
std::string extractJSON(std::string_view reply);
// The text parsed as a JSON object; none for anything else.
std::optional<nlohmann::json> parseJsonObject(std::string_view text);

}  // namespace basketeer

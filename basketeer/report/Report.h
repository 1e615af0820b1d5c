#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "basketeer/analysis/Product.h"
#include "basketeer/analysis/Recommendation.h"

namespace basketeer {

// The filtering displays, written to the console.
void displayReasoning(const std::optional<std::string>& reasoning, std::ostream& err);
void displayFilteredOutProducts(const std::vector<FilteredOutProduct>& products, std::ostream& err);
void displayFilteredProducts(const std::vector<Product>& products, std::ostream& err);

// The ranked report: the only thing the program writes to standard output.
void formatAndDisplayRecommendations(const Recommendation& recommendation, std::ostream& out);

// The shortest decimal form that reads back as the same number, always with a fractional part
// (85 -> "85.0", 87.5 -> "87.5"); very large or tiny magnitudes use an exponent ("1e-05").
std::string formatScore(double score);

}  // namespace basketeer

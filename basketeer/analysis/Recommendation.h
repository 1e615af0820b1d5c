#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "basketeer/analysis/Product.h"

namespace basketeer {

struct RecommendationItem {
    std::int64_t rank = 0;
    std::string name;      // exactly as the model wrote it
    std::string price;
    double finalScore = 0;
    std::string reason;
    Product product;       // the candidate the name was matched to
};

struct Recommendation {
    std::vector<RecommendationItem> recommendations;  // in the model's order
    std::string summary;
    std::vector<Product> products;
    std::vector<FilteredOutProduct> filteredOutProducts;
};

}  // namespace basketeer

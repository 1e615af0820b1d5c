#pragma once
#include <cstdint>
#include <string>

namespace basketeer {

// A candidate product of one shopping run.
struct Product {
    std::int64_t index = 0;           // position in the model's "filtered_products" list, from 0
    std::string name;
    std::string price;                // as the model wrote it, not parsed
    std::string descriptionFromList;
    std::string productDetailInfo;    // filled by the detail stage
};

// A product excluded at filtering.
struct FilteredOutProduct {
    std::string name;
    std::string reason;
    std::string description;
};

}  // namespace basketeer

#pragma once
#include <string>
#include <string_view>

namespace basketeer {

// The two delivery options the store's result list can be narrowed to.
inline constexpr std::string_view kExpressDelivery = "极速达";
inline constexpr std::string_view kNationwideDelivery = "全国配";

// Search stage.
std::string_view enterSearchPageInstruction();
// The keyword goes in verbatim; a delivery option other than the two above adds no sentence.
std::string searchInstruction(std::string_view keyword, std::string_view deliveryOption);
// The finish message carries {"result_count": n}; the record file carries the page text.
std::string_view recordProductListInstruction();

// Detail stage, in the order the tasks run for one product.
// The finish message carries {"result_bool": true} for processed food.
std::string enterProductPageInstruction(std::string_view productName);
std::string_view priceAndReviewsInstruction();
std::string_view openImageViewerInstruction();
// Processed food: the product-information panel only; anything else: all image text.
std::string_view productImagesInstruction(bool processedFood);
std::string_view leaveProductPageInstruction();
// Back to the result list after a failed step.
std::string_view recoveryInstruction();

}  // namespace basketeer

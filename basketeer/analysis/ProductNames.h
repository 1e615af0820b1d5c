#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/analysis/Product.h"

namespace basketeer {

// The form product names are compared and cached under: trailing "..." and "…" cut off, the
// full-width punctuation models like to substitute made ASCII, every white-space character removed.
std::string normalizeProductName(std::string_view name);

// The candidate whose normalised name contains the normalised name, or is contained in it, with the
// longest overlap in user-perceived characters; the earlier candidate on a tie.
std::optional<Product> findProductBySubstring(std::string_view name, const std::vector<Product>& products);

}  // namespace basketeer

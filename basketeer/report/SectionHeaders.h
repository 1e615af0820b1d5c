#pragma once
#include <string>
#include <string_view>

namespace basketeer {

// Section headers written to standard error before each agent task and each analysis-model task.
void printVisionModelSection(std::string_view title);
void printDecisionModelSection(std::string_view title);
// The provider's display name for a base URL (the banner).
std::string platformName(std::string_view baseURL);

}  // namespace basketeer

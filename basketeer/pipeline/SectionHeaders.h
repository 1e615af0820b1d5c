#pragma once
#include <ostream>
#include <string>
#include <string_view>

namespace basketeer {

// Section headers written to the console before each agent task and each analysis-model task.
void printVisionModelSection(std::ostream& console, std::string_view title);
void printDecisionModelSection(std::ostream& console, std::string_view title);
// The provider's display name for a base URL (the banner).
std::string platformName(std::string_view baseURL);

}  // namespace basketeer

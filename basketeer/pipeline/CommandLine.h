#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "basketeer/config/AssistantConfig.h"

namespace basketeer {

// What the user asked for on the command line.
struct Arguments {
    std::string searchKeyword;
    std::string preferences;
    std::string deliveryOption;  // empty, "极速达" or "全国配"
};

// Either the arguments to run with, or the status to exit with (the text is already written).
struct ParsedArguments {
    std::optional<Arguments> arguments;
    int exitStatus = 0;
};

// argv includes the program name.
ParsedArguments parseArguments(const std::vector<std::string>& argv, std::ostream& console);
void printUsage(std::ostream& console);

// The banner; when the analysis model cannot work (analyzerSetupWarning), the warning follows its line.
void printBanner(const Arguments& arguments, const AssistantConfig& config, std::ostream& console);

// Said before any phone work, since the analysis would otherwise fail only after minutes on the
// phone: the [analyzer] key empty or still the example's, the base URL empty or not a URL.
//   ⚠️ 分析模型配置不完整（config.ini 的 [analyzer]）: api_key 为空，base_url 为空；筛选和评价商品时将会失败
std::optional<std::string> analyzerSetupWarning(const AssistantConfig& config);

}  // namespace basketeer

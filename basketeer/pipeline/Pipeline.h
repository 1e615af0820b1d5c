#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "basketeer/analysis/AnalysisModel.h"
#include "basketeer/config/AssistantConfig.h"
#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/Clock.h"

namespace basketeer {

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

// What one shopping run works with; main builds the real ones, tests stand in.
struct PipelineContext {
    const AssistantConfig& config;
    PhoneTaskRunner& executor;
    AnalysisModel& apiClient;
    platform::Clock& clock;
    std::ostream& console;  // progress, the agent's output and the model's answers
    std::ostream& out;      // the report only
    std::string cacheDir = "./cache";
};

// The banner; when the analysis model cannot work (analyzerSetupWarning), the warning follows its line.
void printBanner(const Arguments& arguments, const AssistantConfig& config, std::ostream& console);

// Said before any phone work, since the analysis would otherwise fail only after minutes on the
// phone: the [analyzer] key empty or still the example's, the base URL empty or not a URL.
//   ⚠️ 分析模型配置不完整（config.ini 的 [analyzer]）: api_key 为空，base_url 为空；筛选和评价商品时将会失败
std::optional<std::string> analyzerSetupWarning(const AssistantConfig& config);

// Runs the stages one after the other and returns the exit status: 0 on success and when the
// search leaves nothing to analyse, 1 on a fatal stage failure, 130 when the user pressed Ctrl-C
// (143 when the program was asked to terminate).
int runPipeline(const Arguments& arguments, PipelineContext& context);

// "完成，总计12秒" / "完成，总计1分0秒" (without the newline).
std::string formatElapsed(double seconds);

}  // namespace basketeer

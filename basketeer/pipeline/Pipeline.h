#pragma once
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "basketeer/analysis/AnalysisModel.h"
#include "basketeer/config/AssistantConfig.h"
#include "basketeer/pipeline/CommandLine.h"
#include "basketeer/phone/PhoneTaskRunner.h"
#include "basketeer/pipeline/PhonePool.h"
#include "platform/Clock.h"
#include "platform/Interrupt.h"
#include "platform/TokenUsage.h"

namespace basketeer {

// What one shopping run works with; main builds the real ones, tests stand in.
struct PipelineContext {
    const AssistantConfig& config;
    PhoneTaskRunner& runner;        // runs each phone task
    AnalysisModel& analysisModel;
    platform::Clock& clock;
    std::ostream& console;  // progress, the agent's output and the model's answers
    std::ostream& out;      // the report only
    std::string cacheDir = "./cache";
    // Whether the user asked the program to stop (Ctrl-C, SIGTERM) while a model was at work; the
    // run then ends at once.
    std::function<bool()> interrupted = platform::interruptRequested;
    // With two or more, the phones to shop with at once (see PhonePool.h); the first is the phone
    // `runner` runs on, with its output going to `console` live. Fewer: one phone, `runner`.
    std::vector<PoolPhone> phones = {};
};

// Runs the stages one after the other and returns the exit status: 0 on success and when the
// search leaves nothing to analyse, 1 on a fatal stage failure (a standing refusal of the vision
// model's service included), 130 when the user pressed Ctrl-C
// (143 when the program was asked to terminate). On success the tokens spent follow the closing
// line, and with [report] report_html set the ranking is also written as a page.
int runPipeline(const Arguments& arguments, PipelineContext& context);

// "完成，总计12秒" / "完成，总计1分0秒" (without the newline).
std::string formatElapsed(double seconds);

// The line after the closing line when token counts were reported (without the newline):
// "Token 用量：分析决策模型 输入 1200，输出 300；视觉模型 输入 45000，输出 900", each part only
// when that side reported any; none when neither did.
std::optional<std::string> formatTokenSummary(const std::optional<platform::TokenUsage>& analysis,
                                              const std::optional<platform::TokenUsage>& agent);

}  // namespace basketeer

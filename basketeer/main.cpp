#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "basketeer/analysis/APIClient.h"
#include "basketeer/config/AssistantConfig.h"
#include "basketeer/phone/AgentTraces.h"
#include "basketeer/phone/TapwrightRunner.h"
#include "basketeer/pipeline/Pipeline.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "platform/Terminal.h"

int main(int argc, char* argv[]) {
    // A closed reader of our output must not kill the run; writes fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    platform::installInterruptHandler();
    // The agent's output, finish messages and the analysis model's text all reach the console and
    // the report on standard output: none of it may drive the terminal.
    const platform::SafeConsole safeConsole(std::cerr);
    const platform::SafeConsole safeOutput(std::cout);

    // Everything but the report goes to standard error; std::cerr writes through at once.
    std::ostream& console = std::cerr;

    const std::vector<std::string> args(argv, argv + argc);
    const auto parsed = basketeer::parseArguments(args, console);
    if (!parsed.arguments) return parsed.exitStatus;

    basketeer::AssistantConfig config;
    config.loadConfigFile(basketeer::AssistantConfig::candidatePaths(), console);
    for (const auto& warning : config.warnings) console << warning << "\n";

    auto& clock = platform::systemClock();
    basketeer::APIClient apiClient(config.analyzerModel, config.analyzerBaseURL, config.analyzerAPIKey,
                                   config.enableThinking, config.maxReasoningKB, platform::sharedHttpClient(), console);
    basketeer::TapwrightRunner tapwright(config.tapwrightPath, config.tapwrightConfigPath,
                                           platform::systemProcessRunner(), console, clock,
                                           basketeer::agentTraceDirectory(config.tapwrightConfigPath));

    basketeer::PipelineContext context{config, tapwright, apiClient, clock, console, std::cout};
    return basketeer::runPipeline(*parsed.arguments, context);
}

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "basketeer/phone/PhoneExecutor.h"
#include "basketeer/config/AssistantConfig.h"
#include "basketeer/pipeline/Pipeline.h"
#include "basketeer/analysis/APIClient.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"

int main(int argc, char* argv[]) {
    // A closed reader of our output must not kill the run; writes fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    platform::installInterruptHandler();

    const std::vector<std::string> args(argv, argv + argc);
    const auto parsed = basketeer::parseArguments(args, std::cerr);
    if (!parsed.arguments) return parsed.exitStatus;

    const auto& config = basketeer::AssistantConfig::shared();
    basketeer::APIClient apiClient(config.analyzerModel, config.analyzerBaseURL, config.analyzerAPIKey,
                                   config.enableThinking, config.maxReasoningKB, platform::sharedHttpClient());
    basketeer::PhoneExecutor phoneExecutor(config.tapwrightPath, config.tapwrightConfigPath, /*maxSteps=*/30,
                                           platform::systemProcessRunner());

    basketeer::PipelineContext context{config, phoneExecutor, apiClient, platform::systemClock(), std::cerr,
                                       std::cout};
    return basketeer::runPipeline(*parsed.arguments, context);
}

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "basketeer/analysis/APIClient.h"
#include "basketeer/config/AssistantConfig.h"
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
    // Without settings no stage can work: stop before the first one creates anything.
    if (!config.actualConfigPath) {
        console << basketeer::kNoConfigLine << "\n" << std::flush;
        return 1;
    }
    for (const auto& warning : config.warnings) console << warning << "\n";

    auto& clock = platform::systemClock();
    basketeer::APIClient analysisModel(config.analyzerModel, config.analyzerBaseURL, config.analyzerAPIKey,
                                   config.enableThinking, config.maxReasoningKB, platform::sharedHttpClient(), console,
                                   platform::tlsTrust(config.analyzerCaFile,
                                                      [](const char* name) { return std::getenv(name); }));
    const auto runnerFor = [&](std::ostream& output, basketeer::TapwrightRunner::Phone phone) {
        return std::make_unique<basketeer::TapwrightRunner>(config.tapwrightPath, config.tapwrightConfigPath,
                                                            platform::systemProcessRunner(), output, clock,
                                                            std::move(phone));
    };
    const std::string firstPhone = config.devices.empty() ? std::string() : config.devices.front();
    auto tapwright = runnerFor(console, {firstPhone, "", config.replayDirectory});

    basketeer::PipelineContext context{config, *tapwright, analysisModel, clock, console, std::cout};
    // Several phones: each has a runner of its own that writes to an output of its own, read back
    // a product at a time; their task files carry the phone's number.
    std::vector<std::unique_ptr<std::ostringstream>> outputs;
    std::vector<std::unique_ptr<basketeer::TapwrightRunner>> runners;
    if (config.devices.size() >= 2) {
        for (std::size_t i = 0; i < config.devices.size(); ++i) {
            outputs.push_back(std::make_unique<std::ostringstream>());
            runners.push_back(runnerFor(*outputs.back(), {config.devices[i], std::to_string(i + 1), config.replayDirectory}));
            context.phones.push_back({config.devices[i], *runners.back(), *outputs.back()});
        }
    }
    return basketeer::runPipeline(*parsed.arguments, context);
}

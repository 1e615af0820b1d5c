// tapwright: carries out one phone task under the direction of a vision-language model.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "platform/Terminal.h"
#include "runrecord/AgentEnvironment.h"
#include "runrecord/RunRecord.h"
#include "tapwright/agent/Agent.h"
#include "tapwright/chat/ModelClient.h"
#include "tapwright/config/Config.h"
#include "tapwright/config/ConfigFile.h"
#include "tapwright/config/Warnings.h"
#include "tapwright/phone/ADBClient.h"
#include "tapwright/phone/ActionExecutor.h"
#include "tapwright/trace/RunResultWriter.h"
#include "tapwright/trace/TraceWriter.h"

namespace {

constexpr std::string_view kUsage = "内部工具\n";

// Where the caller wants the run's result record; none when it did not ask for one.
std::optional<std::string> resultFile() {
    const char* path = std::getenv(runrecord::kResultFileEnvironment);
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
}

// Ends start-up: the message on the console and, for a caller that asked for one, a record of the
// run that never started, with the message's first line as its cause when it says what went wrong.
int fail(std::string_view message, bool namesCause = true) {
    std::cerr << message;
    if (const auto path = resultFile()) {
        std::optional<std::string> cause;
        if (namesCause) cause = std::string(message.substr(0, message.find('\n')));
        tapwright::RunResultWriter::writeStartFailure(*path, std::move(cause));
    }
    return 1;
}

// Empties the record file, creating its directory chain when missing. A failure is shown and
// the run goes on: the executor then reports each Record it cannot append.
void prepareRecordFile(const std::string& path, std::ostream& console) {
    platform::createParentDirectories(path);
    if (auto emptied = platform::writeFileAtomic(path, ""); !emptied)
        console << tapwright::recordFileFailure(path, emptied.error) << "\n";
}

// The job this run is a task of, when the program that started it says so (see runrecord::RunGroup),
// its page placed in the trace folder when it names no other place.
std::optional<runrecord::RunGroup> traceGroup(const std::string& traceDirectory) {
    const char* value = std::getenv(runrecord::kGroupEnvironment);
    if (value == nullptr) return std::nullopt;
    auto group = runrecord::groupFromJson(nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false));
    if (!group) return std::nullopt;
    return runrecord::pageInTraceFolder(std::move(*group), platform::absolutePath(traceDirectory));
}

// What the command line asks for: the options, then the task (anything after it is ignored).
struct CommandLine {
    std::optional<std::string> configPath;
    std::optional<std::string> recordFile;
    std::optional<std::string> finishMessageFile;
    std::string task;
};

// None when the program ends here with status 1, the reason already shown.
std::optional<CommandLine> parseCommandLine(int argc, char* argv[]) {
    CommandLine line;
    std::optional<std::string> task;
    for (int i = 1; i < argc && !task; ++i) {
        std::string_view argument = argv[i];
        auto takeValue = [&](std::optional<std::string>& slot) {
            if (i + 1 >= argc) return false;
            slot = argv[++i];
            return true;
        };
        if (argument == "-c" || argument == "--config") {
            if (!takeValue(line.configPath)) return fail("Error: -c requires a config file path\n"), std::nullopt;
        } else if (argument == "-r" || argument == "--recordFile") {
            if (!takeValue(line.recordFile)) return fail("Error: -r requires a record file path\n"), std::nullopt;
        } else if (argument == "-f" || argument == "--finishMessage") {
            if (!takeValue(line.finishMessageFile)) return fail("Error: -f requires a file path\n"), std::nullopt;
        } else if (argument.starts_with("-")) {
            return fail(kUsage, false), std::nullopt;
        } else {
            task = std::string(argument);
        }
    }
    if (!task) return fail(kUsage, false), std::nullopt;
    line.task = std::move(*task);
    return line;
}

// Every adb command's deadline when the settings give one; each command's own default otherwise.
tapwright::ADBDeadlines adbDeadlines(const tapwright::Config& config) {
    if (!config.adbTimeoutSeconds) return {};
    return tapwright::ADBDeadlines::all(std::chrono::seconds(*config.adbTimeoutSeconds));
}

}  // namespace

int main(int argc, char* argv[]) {
    // A peer that closes a pipe or socket must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl-C and SIGTERM stop the adb command that runs (its whole group) and end the run, so
    // that no adb is left behind and the screenshot's temporary folder is removed on the way out.
    platform::installInterruptHandler();
    // Model text reaches the console in many places (reasoning as it streams, actions, the finish
    // message, prompts quoting the model): none of it may drive the terminal.
    const platform::SafeConsole safeConsole(std::cerr);

    const auto commandLine = parseCommandLine(argc, argv);
    if (!commandLine) return 1;
    const auto& [configPath, recordFile, finishMessageFile, task] = *commandLine;
    std::ostream& console = std::cerr;
    auto settings = tapwright::ConfigFile::loadWithSource(configPath, console);
    tapwright::ConfigFile::applyEnvironment(settings.values, [](const char* name) { return std::getenv(name); });
    const auto& values = settings.values;
    const auto config = tapwright::Config::fromValues(values);
    if (config.apiKey.empty() || config.apiKey == "your-api-key-here") {
        return fail("Error: Please configure PHONE_AGENT_API_KEY in config.ini file\n" +
                    tapwright::ConfigFile::sourceLine(settings) + "\n");
    }
    if (auto warning = tapwright::baseUrlWarning(config)) console << *warning << "\n";
    for (const auto& warning : tapwright::plainHttpWarnings(config)) console << warning << "\n";
    for (const auto& warning : config.screenshot.warnings) console << warning << "\n";
    for (const auto& warning : tapwright::settingWarnings(values)) console << warning << "\n";
    if (config.adbServerWarning) console << *config.adbServerWarning << "\n";

    auto& runner = platform::systemProcessRunner();
    tapwright::ADBClient phone(runner, platform::systemClock(), tapwright::ADBClient::findADBPath(runner),
                               config.device, adbDeadlines(config));
    if (config.adbServer) phone.setServer(config.adbServer->host, config.adbServer->port);
    if (recordFile) prepareRecordFile(*recordFile, console);
    tapwright::ActionExecutor executor(phone, platform::standardInput(), console, recordFile,
                                       static_cast<std::uint32_t>(config.maxWaitSeconds));
    auto modelSettings = config.modelSettings();
    // As the curl tool does: the environment's CA bundle unless config.ini names one.
    modelSettings.trust = platform::tlsTrust(config.caFile, [](const char* name) { return std::getenv(name); });
    tapwright::ModelClient model(std::move(modelSettings), platform::sharedHttpClient(), std::chrono::seconds(60),
                                 &console);

    std::unique_ptr<tapwright::TraceWriter> traceWriter;
    if (!config.traceDirectory.empty()) {
        traceWriter = std::make_unique<tapwright::TraceWriter>(
            config.traceDirectory, platform::systemClock(),
            std::vector<std::string>{config.apiKey, config.fallbackAPIKey}, traceGroup(config.traceDirectory));
    }
    tapwright::RunTrace& trace = traceWriter ? static_cast<tapwright::RunTrace&>(*traceWriter) : tapwright::noTrace();
    // The record names the run's folder as an absolute path: its reader may work elsewhere.
    std::optional<tapwright::RunResultWriter> result;
    if (const auto path = resultFile()) {
        result.emplace(*path, trace, [&traceWriter] {
            const auto& folder = traceWriter ? traceWriter->runDirectory() : std::string();
            return folder.empty() ? folder : platform::absolutePath(folder);
        });
    }

    std::unique_ptr<tapwright::Replayer> replay;
    if (!config.replayDirectory.empty()) {
        replay = std::make_unique<tapwright::Replayer>(
            config.replayDirectory, task, [&phone](const std::string& package) { return phone.appVersion(package); },
            console);
    }

    tapwright::Agent agent(task, finishMessageFile,
                           {.chat = model,
                            .phone = phone,
                            .executor = executor,
                            .config = config,
                            .console = console,
                            .trace = result ? *result : trace,
                            .processId = static_cast<std::int64_t>(::getpid()),
                            .replay = replay.get()});
    agent.run();
    // Interrupted: 128 plus the signal, as a shell reports a program the signal ended.
    if (platform::interruptRequested()) return 128 + platform::interruptSignal();
    return 0;
}

#include "basketeer/phone/TapwrightRunner.h"

#include <chrono>
#include <utility>

#include "basketeer/phone/AgentTraces.h"
#include "platform/Files.h"
#include "platform/JsonSplice.h"
#include "platform/Text.h"
#include "platform/TokenLine.h"

namespace basketeer {

namespace {

// A run's trace folder is looked for among those started from this long before the task was: the
// two programs read the same system clock, but it may be set back a little in between.
constexpr std::int64_t kStartSlackMs = 5000;

TaskResult failure(std::string error, std::string rawOutput) {
    TaskResult task;
    task.error = std::move(error);
    task.rawOutput = std::move(rawOutput);
    return task;
}

// The captured output as text: empty when it is not valid UTF-8.
std::string decodeOutput(const std::string& output) {
    return platform::isValidUtf8(output) ? platform::trim(output) : std::string();
}

std::string startErrorMessage(const std::string& path, const std::string& description) {
    if (path.empty()) return "执行失败: tapwright 路径为空（请在 config.ini 的 [vision] 中设置 tapwright_path）";
    if (description.find(path) != std::string::npos) return "执行失败: " + description;
    return "执行失败: " + path + ": " + description;
}

}  // namespace

TapwrightRunner::TapwrightRunner(std::string tapwrightPath, std::optional<std::string> tapwrightConfigPath,
                             platform::ProcessRunner& runner, std::ostream& console, platform::Clock& clock,
                             std::optional<std::string> agentTraceDirectory, Phone phone)
    : tapwrightPath_(std::move(tapwrightPath)),
      tapwrightConfigPath_(std::move(tapwrightConfigPath)),
      runner_(runner),
      console_(console),
      clock_(clock),
      agentTraceDirectory_(std::move(agentTraceDirectory)),
      phone_(std::move(phone)) {}

std::vector<std::string> TapwrightRunner::arguments(const std::string& instruction, const std::string& recordFile,
                                                  const std::string& finishFile) const {
    // The path names a file, never a program to look up on PATH.
    std::string executable = tapwrightPath_;
    if (!executable.empty() && executable.find('/') == std::string::npos) executable = "./" + executable;
    std::vector<std::string> argv{executable};
    if (tapwrightConfigPath_) {
        argv.push_back("-c");
        argv.push_back(*tapwrightConfigPath_);
    }
    argv.insert(argv.end(), {"-r", recordFile, "-f", finishFile, instruction});
    return argv;
}

TaskResult TapwrightRunner::execute(const std::string& instruction) { return run(instruction, {}); }

TaskResult TapwrightRunner::executeAs(const std::string& instruction, const runrecord::RunGroup& group) {
    platform::RunOptions options;
    if (agentTraceDirectory_) {
        options.environment.emplace_back(runrecord::kGroupEnvironment, platform::dumpJson(runrecord::groupJson(group)));
    }
    return run(instruction, options);
}

TaskResult TapwrightRunner::run(const std::string& instruction, const platform::RunOptions& options) {
    const auto sinceEpoch = clock_.now().time_since_epoch();
    const auto startedUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    const TaskFiles files(std::to_string(startedUnixMs), phone_.fileTag);
    if (tapwrightPath_.empty()) return failure(startErrorMessage(tapwrightPath_, ""), "");

    // Raw bytes, as they come: a character split across two pieces is whole again on the terminal.
    const auto echo = [this](std::string_view bytes) {
        if (bytes.empty()) return;
        console_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        console_.flush();
    };
    auto childOptions = options;
    if (!phone_.serial.empty()) childOptions.environment.emplace_back("PHONE_AGENT_DEVICE", phone_.serial);
    if (!phone_.replayDirectory.empty())
        childOptions.environment.emplace_back("PHONE_AGENT_REPLAY_DIR", phone_.replayDirectory);
    const auto process = childOptions.environment.empty()
                             ? runner_.run(arguments(instruction, files.record, files.finish), echo)
                             : runner_.run(arguments(instruction, files.record, files.finish), echo, childOptions);
    auto task = outcome(process, files);
    // A task that could not start has no run to account for.
    if (process.interrupted || process.started) noteRunAccount(task, process, startedUnixMs);
    if (!task.success && !task.interrupted && task.rawOutput) task.cause = lastCause(*task.rawOutput);
    return task;
}

TaskResult TapwrightRunner::outcome(const platform::ProcessResult& process, const TaskFiles& files) const {
    auto rawOutput = decodeOutput(process.output);
    // Ctrl-C may also arrive before the child was started.
    if (process.interrupted) {
        auto task = failure("已中断", std::move(rawOutput));
        task.interrupted = true;
        return task;
    }
    if (!process.started) return failure(startErrorMessage(tapwrightPath_, process.startError), std::move(rawOutput));
    if (process.exited && process.exitStatus == 0) return processResultFiles(files.record, files.finish, rawOutput);
    // A child ended by a signal reports the signal number as its status.
    const int status = process.exited ? process.exitStatus : process.termSignal;
    return failure("Process exited with status " + std::to_string(status), std::move(rawOutput));
}

std::optional<std::string> TapwrightRunner::lastCause(std::string_view output) {
    // The agent's failure lines; the step failures are each followed by their cause when it knew one.
    constexpr std::string_view kNoScreenshot = "Failed to capture screenshot";
    constexpr std::string_view kModelCause = "Model service: ";
    const auto lines = platform::split(output, "\n");
    std::optional<std::string> cause;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view next = i + 1 < lines.size() ? std::string_view(lines[i + 1]) : std::string_view();
        if (line == kNoScreenshot) {
            // adb's words follow, unless the run ended at once on its token line.
            const bool said = !next.empty() && !platform::parseTokenLine(std::string(next) + "\n");
            cause = std::string(said ? next : line);
        } else if (line.starts_with("API Error: ") || line == "No response from model") {
            cause = std::string(next.starts_with(kModelCause) ? next : line);
        } else if (line.starts_with("Action failed: ") || line.starts_with("Error: ")) {
            cause = std::string(line);
        }
    }
    return cause;
}

void TapwrightRunner::noteRunAccount(TaskResult& task, const platform::ProcessResult& process,
                                   std::int64_t startedUnixMs) const {
    if (agentTraceDirectory_) {
        task.traceFolder = findAgentRunFolder(*agentTraceDirectory_, process.processId, startedUnixMs - kStartSlackMs);
        if (task.traceFolder) task.tokens = agentRunTokens(*task.traceFolder);
    }
    // Without a trace, or one that holds no totals, the agent's last line may still give them, when
    // the agent ended by itself. One a signal stopped (the agent then exits with 128 plus the
    // signal, as a shell reports it) may have stopped in the middle of streamed model text, which
    // would then be its last line.
    const bool endedByItself = process.exited && process.exitStatus < 128 && !process.interrupted;
    if (!task.tokens && endedByItself) task.tokens = platform::parseTokenLine(process.output);
}

TaskResult TapwrightRunner::processResultFiles(const std::string& recordFile, const std::string& finishFile,
                                             const std::string& rawOutput) {
    TaskResult task;
    if (auto finish = platform::readFile(finishFile); finish && !finish->empty()) {
        auto parsed = nlohmann::json::parse(*finish, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) {
            task.finish = FinishMessage(std::move(parsed));
        } else if (platform::isValidUtf8(*finish)) {
            task.finish = FinishMessage(std::move(*finish));
        }
    }
    if (!task.finish) return failure("异常：finish action的message为空", rawOutput);
    if (auto record = platform::readFile(recordFile); record && !record->empty() && platform::isValidUtf8(*record))
        task.record = std::move(*record);
    task.rawOutput = rawOutput;
    task.success = true;
    return task;
}

TapwrightRunner::TaskFiles::TaskFiles(const std::string& stamp, const std::string& tag)
    : record(platform::currentDirectory() + "/tmp/tapwright_record_" + stamp + (tag.empty() ? "" : "_" + tag) + ".txt"),
      finish(platform::currentDirectory() + "/tmp/tapwright_finish_" + stamp + (tag.empty() ? "" : "_" + tag) + ".txt") {
    // They will hold what the phone showed: made private here, before the agent writes them, and
    // the agent keeps an existing file's mode when it replaces it.
    if (platform::createDirectories(platform::currentDirectory() + "/tmp/", platform::Access::Private)) {
        for (const auto* file : {&record, &finish}) platform::writeFileAtomic(*file, "", platform::Access::Private);
    }
}

TapwrightRunner::TaskFiles::~TaskFiles() {
    // Missing files and errors are ignored: the agent may have written neither.
    platform::removeFile(record);
    platform::removeFile(finish);
}

}  // namespace basketeer

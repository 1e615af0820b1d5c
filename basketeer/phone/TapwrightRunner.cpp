#include "basketeer/phone/TapwrightRunner.h"

#include <chrono>
#include <utility>

#include "platform/Files.h"
#include "platform/JsonSplice.h"
#include "platform/Text.h"
#include "runrecord/AgentEnvironment.h"

namespace basketeer {

namespace {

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

// How a child that was started ended, for a cause that can say nothing more: "退出状态 2", "被信号 9 终止".
std::string endedHow(const platform::ProcessResult& process) {
    if (process.exited) return "退出状态 " + std::to_string(process.exitStatus);
    return "被信号 " + std::to_string(process.termSignal) + " 终止";
}

}  // namespace

TapwrightRunner::TapwrightRunner(std::string tapwrightPath, std::optional<std::string> tapwrightConfigPath,
                                 platform::ProcessRunner& runner, std::ostream& console, platform::Clock& clock,
                                 Phone phone)
    : tapwrightPath_(std::move(tapwrightPath)),
      tapwrightConfigPath_(std::move(tapwrightConfigPath)),
      runner_(runner),
      console_(console),
      clock_(clock),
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

TaskResult TapwrightRunner::execute(const PhoneTask& phoneTask) {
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
    platform::RunOptions options;
    options.environment.emplace_back(runrecord::kResultFileEnvironment, files.result);
    if (!phone_.serial.empty()) options.environment.emplace_back(runrecord::kDeviceEnvironment, phone_.serial);
    if (phoneTask.group) {
        auto group = *phoneTask.group;
        group.label = phoneTask.stage;
        options.environment.emplace_back(runrecord::kGroupEnvironment, platform::dumpJson(runrecord::groupJson(group)));
    }
    const auto process = runner_.run(arguments(phoneTask.instruction, files.record, files.finish), echo, options);
    auto task = outcome(process, files);
    // A task that could not start, or that the user stopped, has no run to account for.
    if (process.started && !process.interrupted) applyRunResult(task, runrecord::readResultFile(files.result), endedHow(process));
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

void TapwrightRunner::applyRunResult(TaskResult& task, const std::optional<runrecord::RunResult>& record,
                                     const std::string& how) {
    if (!record) {
        if (!task.succeeded) task.cause = "tapwright 结束时没有留下运行结果（" + how + "）";
        return;
    }
    task.tokens = record->tokens;
    task.traceFolder = record->runFolder;
    if (task.succeeded) return;
    if (record->cause) task.cause = record->cause->text;
    task.phoneGone = record->outcome == runrecord::Outcome::NoScreenshot;
    task.serviceRefused = record->cause && record->cause->kind == runrecord::CauseKind::ServiceRefused;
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
    task.succeeded = true;
    return task;
}

TapwrightRunner::TaskFiles::TaskFiles(const std::string& stamp, const std::string& tag)
    : record(platform::currentDirectory() + "/tmp/tapwright_record_" + stamp + (tag.empty() ? "" : "_" + tag) + ".txt"),
      finish(platform::currentDirectory() + "/tmp/tapwright_finish_" + stamp + (tag.empty() ? "" : "_" + tag) + ".txt"),
      result(platform::currentDirectory() + "/tmp/tapwright_result_" + stamp + (tag.empty() ? "" : "_" + tag) + ".json") {
    // They will hold what the phone showed: made private here, before the agent writes them, and
    // the agent keeps an existing file's mode when it replaces it.
    if (platform::createDirectories(platform::currentDirectory() + "/tmp/", platform::Access::Private)) {
        for (const auto* file : {&record, &finish, &result}) platform::writeFileAtomic(*file, "", platform::Access::Private);
    }
}

TapwrightRunner::TaskFiles::~TaskFiles() {
    // Missing files and errors are ignored: the agent may have written neither.
    platform::removeFile(record);
    platform::removeFile(finish);
    platform::removeFile(result);
}

}  // namespace basketeer

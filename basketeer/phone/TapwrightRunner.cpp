#include "basketeer/phone/TapwrightRunner.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/Files.h"
#include "platform/JsonSplice.h"
#include "platform/TerminalText.h"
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

// Why <cwd>/tmp is passed over, and what makes it usable again.
std::string unsafeTmpMessage(const std::string& tmp, platform::FolderTrust trust) {
    const std::string head = "任务文件目录 " + tmp;
    const std::string tail = "，本次改用系统临时目录";
    switch (trust) {
    case platform::FolderTrust::OtherOwner:
        return head + " 属于其他用户" + tail + "（请删除它，或在自己的目录中运行）\n";
    case platform::FolderTrust::OthersMayWrite:
        return head + " 可被其他用户写入" + tail + "（请执行: chmod go-w " + platform::shellWord(tmp) + "）\n";
    default:
        return head + " 不是目录" + tail + "（请移走它）\n";
    }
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

namespace {

// In the run list a visit's task names its product after its place: "2/5 原味酸奶 · 进入商品信息页面".
std::string groupLabel(const PhoneTask& task) {
    if (!task.product) return task.stage;
    const auto space = task.stage.find(' ');
    if (space == std::string::npos) return *task.product + " · " + task.stage;
    return task.stage.substr(0, space) + " " + *task.product + " · " + task.stage.substr(space + 1);
}

}  // namespace

TaskResult TapwrightRunner::execute(const PhoneTask& phoneTask) {
    const auto sinceEpoch = clock_.now().time_since_epoch();
    const auto startedUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    const TaskFiles files(std::to_string(startedUnixMs), phone_.fileTag, console_, toldUnsafeTmp_);
    if (tapwrightPath_.empty()) return failure(startErrorMessage(tapwrightPath_, ""), "");
    if (!files.error.empty()) return failure(files.error, "");

    // Raw bytes, as they come: a character split across two pieces is whole again on the terminal.
    const auto echo = [this](std::string_view bytes) {
        if (bytes.empty()) return;
        console_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        console_.flush();
    };
    platform::RunOptions options;
    options.environment.emplace_back(runrecord::kResultFileEnvironment, files.result);
    if (!phone_.serial.empty()) options.environment.emplace_back(runrecord::kDeviceEnvironment, phone_.serial);
    if (!phone_.replayDirectory.empty()) options.environment.emplace_back(runrecord::kReplayDirectoryEnvironment, phone_.replayDirectory);
    if (phoneTask.group) {
        auto group = *phoneTask.group;
        group.label = groupLabel(phoneTask);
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

TapwrightRunner::TaskFiles::TaskFiles(const std::string& stamp, const std::string& tag, std::ostream& console,
                                      bool& toldUnsafeTmp) {
    // The files will hold what the phone showed, and what is read back from them steers the run:
    // whoever may change the folder above them could swap one for a link to a file of ours, or
    // put words in the agent's mouth. So they live in a folder that only this task has ever had.
    const auto tmp = platform::currentDirectory() + "/tmp";
    if (platform::folderTrust(tmp) == platform::FolderTrust::Missing) platform::createDirectories(tmp, platform::Access::Private);
    std::string parent = tmp;
    if (const auto trust = platform::folderTrust(tmp); trust != platform::FolderTrust::Trusted) {
        parent = platform::systemTempDirectory();
        if (!toldUnsafeTmp) {
            toldUnsafeTmp = true;
            console << unsafeTmpMessage(tmp, trust) << std::flush;
        }
    }
    folder = platform::makePrivateFolder(parent, "tapwright_");
    if (folder.empty()) {
        error = "执行失败: 无法创建任务文件目录 " + parent + ": " + std::strerror(errno);
        return;
    }
    const auto stem = stamp + (tag.empty() ? "" : "_" + tag);
    record = folder + "/tapwright_record_" + stem + ".txt";
    finish = folder + "/tapwright_finish_" + stem + ".txt";
    result = folder + "/tapwright_result_" + stem + ".json";
    // Made private before the agent writes them: it keeps an existing file's mode when it replaces one.
    for (const auto* file : {&record, &finish, &result}) platform::writeFileAtomic(*file, "", platform::Access::Private);
}

TapwrightRunner::TaskFiles::~TaskFiles() {
    // Whatever the agent left there goes with it; errors are ignored.
    if (!folder.empty()) platform::removeTree(folder);
}

}  // namespace basketeer

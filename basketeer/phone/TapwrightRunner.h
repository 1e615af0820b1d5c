#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "runrecord/RunResult.h"

namespace basketeer {

// Runs the tapwright program as a child process, one task at a time, echoing its output to the console as it
// arrives. Each task gets its own record, finish-message and result files (see TaskFiles), read
// after the agent has exited and always removed. What the run came to beyond its finish message
// (its cause, a phone gone, a standing refusal, its trace folder, the tokens it spent) comes from
// the result record the agent leaves (runrecord/RunResult.h), never from its console output.
class TapwrightRunner final : public PhoneTaskRunner {
public:
    // Which phone the tasks run on. `serial`, when not empty, goes to each agent in its environment
    // (runrecord::kDeviceEnvironment, for that child only; the settings file is never changed). `fileTag`, when
    // not empty, is added to the task files' names ("tapwright_record_<ms>_<tag>.txt"), so that
    // runners of several phones working at once never share a file.
    struct Phone {
        std::string serial;
        std::string fileTag;
        // When not empty, the agent's replay folder (PHONE_AGENT_REPLAY_DIR in its environment).
        std::string replayDirectory;
    };

    TapwrightRunner(std::string tapwrightPath, std::optional<std::string> tapwrightConfigPath,
                  platform::ProcessRunner& runner, std::ostream& console, platform::Clock& clock, Phone phone = {});
    // A task with a group tells the agent its group (runrecord::kGroupEnvironment), labelled by its stage.
    TaskResult execute(const PhoneTask& task) override;

    // Reads the files an agent left after a clean exit: success when there is a finish message.
    static TaskResult processResultFiles(const std::string& recordFile, const std::string& finishFile,
                                         const std::string& rawOutput);
    // What the agent's result record adds to a task's result; `record` is none when the agent left
    // none (killed, or a tapwright that writes none), and a failed task's cause then says how the
    // child ended: `how`, its exit status or signal.
    static void applyRunResult(TaskResult& task, const std::optional<runrecord::RunResult>& record,
                               const std::string& how);
    // The agent's argument vector for one task (argv[0] is the executable).
    std::vector<std::string> arguments(const std::string& instruction, const std::string& recordFile,
                                       const std::string& finishFile) const;

private:
    TaskResult run(const std::string& instruction, const platform::RunOptions& options);

    // The record, finish-message and result files of one task, named by the task's start, in a folder made
    // for this task alone (mode 0700) under <cwd>/tmp/, or under the system's temporary folder
    // when <cwd>/tmp may be changed by another user (said once on the console); removed with the
    // folder once, when the task is over, however it ended. `error` says why there is no folder.
    struct TaskFiles {
        TaskFiles(const std::string& stamp, const std::string& tag, std::ostream& console, bool& toldUnsafeTmp);
        ~TaskFiles();
        TaskFiles(const TaskFiles&) = delete;
        TaskFiles& operator=(const TaskFiles&) = delete;
        std::string folder;
        std::string record;
        std::string finish;
        std::string result;
        std::string error;
    };

    // What the ended child left: the files it wrote after a clean exit, otherwise why it failed.
    TaskResult outcome(const platform::ProcessResult& process, const TaskFiles& files) const;

    std::string tapwrightPath_;
    std::optional<std::string> tapwrightConfigPath_;
    platform::ProcessRunner& runner_;
    std::ostream& console_;
    platform::Clock& clock_;
    Phone phone_;
    bool toldUnsafeTmp_ = false;
};

}  // namespace basketeer

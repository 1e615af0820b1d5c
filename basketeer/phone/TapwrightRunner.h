#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/Clock.h"
#include "platform/Process.h"

namespace basketeer {

// Runs the tapwright program as a child process, one task at a time, echoing its output to the console as it
// arrives. Each task gets its own record and finish-message files under <cwd>/tmp/, read after
// the agent has exited and always removed. After each run it notes the run's trace folder (when
// agentTraceDirectory is given, see AgentTraces.h) and the tokens the run spent.
class TapwrightRunner final : public PhoneTaskRunner {
public:
    // Which phone the tasks run on. `serial`, when not empty, goes to each agent in its environment
    // (PHONE_AGENT_DEVICE, for that child only; the settings file is never changed). `fileTag`, when
    // not empty, is added to the task files' names ("tapwright_record_<ms>_<tag>.txt"), so that
    // runners of several phones working at once never share a file.
    struct Phone {
        std::string serial;
        std::string fileTag;
        // When not empty, the agent's replay folder (PHONE_AGENT_REPLAY_DIR in its environment).
        std::string replayDirectory;
    };

    TapwrightRunner(std::string tapwrightPath, std::optional<std::string> tapwrightConfigPath,
                  platform::ProcessRunner& runner, std::ostream& console, platform::Clock& clock,
                  std::optional<std::string> agentTraceDirectory = std::nullopt, Phone phone = {});
    TaskResult execute(const std::string& instruction) override;
    // With a trace folder known, the agent is told its group (runrecord::kGroupEnvironment).
    TaskResult executeAs(const std::string& instruction, const runrecord::RunGroup& group) override;

    // Reads the files an agent left after a clean exit: success when there is a finish message.
    static TaskResult processResultFiles(const std::string& recordFile, const std::string& finishFile,
                                         const std::string& rawOutput);
    // The agent's last cause in its output, one line: the line that said why its last failing step
    // failed (adb's words, the model service's status), else that step's own line ("Action failed:
    // ...", "API Error: ..."), else the error it stopped on ("Error: ..."). None when it printed none.
    static std::optional<std::string> lastCause(std::string_view output);
    // The agent's argument vector for one task (argv[0] is the executable).
    std::vector<std::string> arguments(const std::string& instruction, const std::string& recordFile,
                                       const std::string& finishFile) const;

private:
    TaskResult run(const std::string& instruction, const platform::RunOptions& options);

    // The record and finish-message files of one task, named by the task's start; removed once,
    // when the task is over, however it ended.
    struct TaskFiles {
        TaskFiles(const std::string& stamp, const std::string& tag);
        ~TaskFiles();
        TaskFiles(const TaskFiles&) = delete;
        TaskFiles& operator=(const TaskFiles&) = delete;
        const std::string record;
        const std::string finish;
    };

    // What the ended child left: the files it wrote after a clean exit, otherwise why it failed.
    TaskResult outcome(const platform::ProcessResult& process, const TaskFiles& files) const;
    // The trace folder and tokens of the run that just ended (tokens from its folder, else from the
    // token line at the end of its output).
    void noteRunAccount(TaskResult& task, const platform::ProcessResult& process, std::int64_t startedUnixMs) const;

    std::string tapwrightPath_;
    std::optional<std::string> tapwrightConfigPath_;
    platform::ProcessRunner& runner_;
    std::ostream& console_;
    platform::Clock& clock_;
    std::optional<std::string> agentTraceDirectory_;
    Phone phone_;
};

}  // namespace basketeer

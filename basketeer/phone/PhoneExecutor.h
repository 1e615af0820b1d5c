#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/Process.h"

namespace basketeer {

// The outcome of one phone task: the success flag and the result dictionary
// ("finish", "record", "raw_output", "error").
struct TaskResult {
    bool success = false;
    nlohmann::json result = nlohmann::json::object();
    bool interrupted = false;  // the user pressed Ctrl-C during the task; the caller ends the run (status 130)
};

// Runs one phone task; the stages take this interface so that tests can stand in for the agent.
class PhoneTaskRunner {
public:
    virtual ~PhoneTaskRunner() = default;
    virtual TaskResult execute(const std::string& instruction) = 0;
};

// Runs tapwright as a child process, one task at a time. Each task gets its own record and
// finish-message files under <cwd>/tmp/, read after the agent has exited and always removed.
class PhoneExecutor final : public PhoneTaskRunner {
public:
    PhoneExecutor(std::string tapwrightPath, std::optional<std::string> tapwrightConfigPath, int maxSteps,
                  platform::ProcessRunner& runner, platform::Clock& clock = platform::systemClock());
    TaskResult execute(const std::string& instruction) override;

    // Reads the files an agent left after a clean exit: success when there is a finish message.
    static TaskResult processResultFiles(const std::string& recordFile, const std::string& finishFile,
                                         const std::string& rawOutput);
    // Deletes each file; missing files and errors are ignored.
    static void cleanupFiles(const std::vector<std::string>& paths);

    // The agent's argument vector for one task (argv[0] is the executable).
    std::vector<std::string> arguments(const std::string& instruction, const std::string& recordFile,
                                       const std::string& finishFile) const;
    int maxSteps() const { return maxSteps_; }

private:
    std::string tapwrightPath_;
    std::optional<std::string> tapwrightConfigPath_;
    int maxSteps_;  // kept for the caller's sake; the agent uses its own step limit
    platform::ProcessRunner& runner_;
    platform::Clock& clock_;
};

}  // namespace basketeer

#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Process.h"

namespace basketeer {

// The outcome of one phone task: the success flag and the result dictionary
// ("finish", "record", "raw_output", "error").
struct TaskResult {
    bool success = false;
    nlohmann::json result = nlohmann::json::object();
};

// Runs one phone task; the stages take this interface so that tests can stand in for the agent.
class PhoneTaskRunner {
public:
    virtual ~PhoneTaskRunner() = default;
    virtual TaskResult execute(const std::string& instruction) = 0;
};

// Runs tapwright as a child process, one task at a time.
class PhoneExecutor final : public PhoneTaskRunner {
public:
    PhoneExecutor(std::string tapwrightPath, std::optional<std::string> tapwrightConfigPath, int maxSteps,
                  platform::ProcessRunner& runner);
    TaskResult execute(const std::string& instruction) override;
    // ... processResultFiles, cleanupFiles

private:
    std::string tapwrightPath_;
    std::optional<std::string> tapwrightConfigPath_;
    int maxSteps_;
    platform::ProcessRunner& runner_;
};

}  // namespace basketeer

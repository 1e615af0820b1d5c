#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/Clock.h"
#include "platform/TokenUsage.h"
#include "runrecord/RunRecord.h"

namespace basketeer {

// One agent task of a shopping run, as the log keeps it.
struct AgentRun {
    std::string instruction;
    std::optional<std::string> traceFolder;       // where the agent left its trace, when it did
    std::optional<platform::TokenUsage> tokens;   // what the run spent, when it said so
    std::string stage;                            // the task's stage, as the console shows it
    std::optional<std::string> product;           // the product a visit's task worked on
    bool succeeded = false;
    bool interrupted = false;
    bool serviceRefused = false;                  // see TaskResult
    std::string error;                            // why it failed; empty when it succeeded
    std::optional<std::string> cause;             // the failure's cause line, when there is one
    std::int64_t durationMs = 0;                  // as this program measured it
};

// A task runner that keeps a log: passes every task on to the runner it stands in front of and
// keeps, in order, each one's instruction, stage, product, outcome, time, trace folder and tokens.
// With a group set, each task that names none is handed on as one of that group. Borrows the
// runner and clock.
class LoggingTaskRunner final : public PhoneTaskRunner {
public:
    explicit LoggingTaskRunner(PhoneTaskRunner& runner, platform::Clock* clock = nullptr)
        : runner_(runner), clock_(clock) {}

    TaskResult execute(const PhoneTask& task) override;

    // The shopping run's group; each task's label is its stage.
    void setGroup(std::optional<runrecord::RunGroup> group) { group_ = std::move(group); }
    const std::optional<runrecord::RunGroup>& group() const { return group_; }

    const std::vector<AgentRun>& runs() const { return runs_; }
    // Adds runs that another log kept (a phone's, working on a thread of its own) after these.
    void append(const std::vector<AgentRun>& runs) { runs_.insert(runs_.end(), runs.begin(), runs.end()); }
    // Summed over the runs that reported tokens; none when none did.
    std::optional<platform::TokenUsage> totalTokens() const;

private:
    PhoneTaskRunner& runner_;
    platform::Clock* clock_;
    std::optional<runrecord::RunGroup> group_;
    std::vector<AgentRun> runs_;
};

}  // namespace basketeer

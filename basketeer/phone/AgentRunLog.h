#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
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
    std::string stage;                            // the stage's name, as the console shows it
    bool succeeded = false;
    bool interrupted = false;
    std::string error;                            // why it failed; empty when it succeeded
    std::int64_t durationMs = 0;                  // as this program measured it
};

// Stands between the stages and the agent: passes every task on unchanged and keeps, in order,
// each one's instruction, stage, outcome, time, trace folder and tokens. With a group set, each task
// is handed to the runner as one of that group, labelled by its stage. Borrows the runner and clock.
class AgentRunLog final : public PhoneTaskRunner {
public:
    // Names a task's stage from its instruction.
    using StageNamer = std::function<std::string(const std::string& instruction)>;

    explicit AgentRunLog(PhoneTaskRunner& runner, platform::Clock* clock = nullptr)
        : runner_(runner), clock_(clock) {}

    TaskResult execute(const std::string& instruction) override;

    void setStageNamer(StageNamer namer) { namer_ = std::move(namer); }
    // The shopping run's group; its label is set for each task.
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
    StageNamer namer_;
    std::optional<runrecord::RunGroup> group_;
    std::vector<AgentRun> runs_;
};

}  // namespace basketeer

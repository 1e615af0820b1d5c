#pragma once
#include <optional>
#include <string>
#include <vector>

#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/TokenUsage.h"

namespace basketeer {

// One agent task of a shopping run, as the log keeps it.
struct AgentRun {
    std::string instruction;
    std::optional<std::string> traceFolder;       // where the agent left its trace, when it did
    std::optional<platform::TokenUsage> tokens;   // what the run spent, when it said so
};

// Stands between the stages and the agent: passes every task on unchanged and keeps, in order,
// each one's instruction, trace folder and tokens. Borrows the runner.
class AgentRunLog final : public PhoneTaskRunner {
public:
    explicit AgentRunLog(PhoneTaskRunner& runner) : runner_(runner) {}

    TaskResult execute(const std::string& instruction) override;

    const std::vector<AgentRun>& runs() const { return runs_; }
    // Adds runs that another log kept (a phone's, working on a thread of its own) after these.
    void append(const std::vector<AgentRun>& runs) { runs_.insert(runs_.end(), runs.begin(), runs.end()); }
    // Summed over the runs that reported tokens; none when none did.
    std::optional<platform::TokenUsage> totalTokens() const;

private:
    PhoneTaskRunner& runner_;
    std::vector<AgentRun> runs_;
};

}  // namespace basketeer

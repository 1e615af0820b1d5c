#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/TokenUsage.h"
#include "runrecord/RunRecord.h"

namespace basketeer {

// The agent's finish message. Instructions may ask for a structured answer ({"result_count": n},
// {"result_bool": true}): a message that is a JSON object is kept parsed, any other as its text.
using FinishMessage = std::variant<std::string, nlohmann::json>;

// The outcome of one phone task.
struct TaskResult {
    bool success = false;                // the agent finished with a finish message
    bool interrupted = false;            // the user pressed Ctrl-C during the task; the caller ends the run (status 130)
    std::optional<FinishMessage> finish; // set when the task succeeded
    std::optional<std::string> record;   // the text the agent recorded, when there was any
    std::optional<std::string> rawOutput;  // the agent's console output, trimmed (empty when it was not UTF-8)
    std::optional<std::string> error;    // why the task failed
    std::optional<std::string> cause;    // a failed task's last cause as the agent printed it, when it did
    // What the agent's run spent and where it left its trace, when it said so: read from its trace
    // folder when the agent keeps one, else from the token line that ends its output.
    std::optional<platform::TokenUsage> tokens;
    std::optional<std::string> traceFolder;  // the run's own trace folder, absolute

    // The member `key` of a finish message that is a JSON object; none otherwise.
    const nlohmann::json* finishMember(std::string_view key) const;
};

// A task result on one line, as the failure messages show it: its parts as a JSON object with the
// keys "error", "finish", "raw_output" and "record" (those present, sorted).
std::string describeResult(const TaskResult& result);

// Runs one phone task; the stages take this interface so that tests can stand in for the agent.
class PhoneTaskRunner {
public:
    virtual ~PhoneTaskRunner() = default;
    virtual TaskResult execute(const std::string& instruction) = 0;
    // The same, naming the shopping run and stage the task belongs to, for the agent's trace.
    // Runners that keep no trace do just the task.
    virtual TaskResult executeAs(const std::string& instruction, const runrecord::RunGroup& group) {
        (void)group;
        return execute(instruction);
    }
};

}  // namespace basketeer

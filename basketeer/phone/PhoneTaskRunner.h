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

// One phone task as a stage hands it on: what the agent is to do, and where the task stands in the
// shopping run, so that nothing after it has to work that out again from the instruction.
struct PhoneTask {
    std::string instruction;
    std::string stage;                   // as the console names it: "进入搜索页", "2/5 进入商品信息页面"
    std::optional<std::string> product;  // the product whose page a visit's task works on
    // The shopping run, for the agent's trace; its label is the stage. None: the task belongs to none.
    std::optional<runrecord::RunGroup> group;
};

// The outcome of one phone task.
struct TaskResult {
    bool succeeded = false;              // the agent finished with a finish message
    bool interrupted = false;            // the user pressed Ctrl-C during the task; the caller ends the run (status 130)
    std::optional<FinishMessage> finish; // set when the task succeeded
    std::optional<std::string> record;   // the text the agent recorded, when there was any
    std::optional<std::string> rawOutput;  // the agent's console output, trimmed (empty when it was not UTF-8)
    std::optional<std::string> error;    // why the task failed
    // A failed task's cause, one line: the agent's, from its result record, or how it ended when it
    // left none.
    std::optional<std::string> cause;
    // The phone gave the agent no picture (adb gone, the phone unplugged): no further task can run
    // on it. The cause says why.
    bool phoneGone = false;
    // The model service refused the agent's request in the same words step after step: every
    // further task would meet the same refusal. The cause says what it said.
    bool serviceRefused = false;
    // What the agent's run spent and where it left its trace, when its record said so.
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
    virtual TaskResult execute(const PhoneTask& task) = 0;
};

}  // namespace basketeer

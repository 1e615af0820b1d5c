/*
 * Runs agent tasks through a runner and logs each one as an AgentRun for later reporting. The log
 * holds the stage name, duration, trace folder, tokens and outcome. totalTokens sums token usage
 * over the logged runs.
 */
#include "basketeer/phone/AgentRunLog.h"

#include <algorithm>

namespace basketeer {

TaskResult AgentRunLog::execute(const std::string& instruction) {
    AgentRun run;
    run.instruction = instruction;
    if (namer_) run.stage = namer_(instruction);
    const auto started = clock_ ? clock_->now() : std::chrono::system_clock::time_point{};
    TaskResult result;
    if (group_) {
        auto group = *group_;
        // The group copy carries this task's stage as its label, leaving the stored group
        // unchanged.
        group.label = run.stage;
        result = runner_.executeAs(instruction, group);
    } else {
        result = runner_.execute(instruction);
    }
    if (clock_) {
        // Clamped at zero, so a clock stepping backwards never gives a negative duration.
        run.durationMs = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started).count());
    }
    run.traceFolder = result.traceFolder;
    run.tokens = result.tokens;
    run.succeeded = result.success;
    run.interrupted = result.interrupted;
    run.error = result.error.value_or("");
    runs_.push_back(std::move(run));
    return result;
}

std::optional<platform::TokenUsage> AgentRunLog::totalTokens() const {
    // Starts unset, so an empty log reports no usage rather than zero.
    std::optional<platform::TokenUsage> total;
    for (const auto& run : runs_) platform::addTokens(total, run.tokens);
    return total;
}

}  // namespace basketeer

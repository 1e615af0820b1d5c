/*
 * Wraps another runner. Each execute passes the task on, times it with the optional clock, and
 * appends one AgentRun copied from the task and its result. totalTokens folds those entries'
 * tokens together.
 */
#include "basketeer/phone/LoggingTaskRunner.h"

#include <algorithm>

namespace basketeer {

TaskResult LoggingTaskRunner::execute(const PhoneTask& task) {
    AgentRun run;
    run.instruction = task.instruction;
    run.stage = task.stage;
    run.product = task.product;
    const auto started = clock_ ? clock_->now() : std::chrono::system_clock::time_point{};
    TaskResult result;
    // The task is const, so a copy carries the log's group. A task that names its own group keeps
    // it.
    if (group_ && !task.group) {
        auto grouped = task;
        grouped.group = group_;
        result = runner_.execute(grouped);
    } else {
        result = runner_.execute(task);
    }
    if (clock_) {
        // Clamped at zero in case the clock steps back. With no clock the duration stays 0.
        run.durationMs = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started).count());
    }
    run.traceFolder = result.traceFolder;
    run.tokens = result.tokens;
    run.succeeded = result.succeeded;
    run.interrupted = result.interrupted;
    run.serviceRefused = result.serviceRefused;
    run.error = result.error.value_or("");
    run.cause = result.cause;
    runs_.push_back(std::move(run));
    return result;
}

std::optional<platform::TokenUsage> LoggingTaskRunner::totalTokens() const {
    std::optional<platform::TokenUsage> total;
    for (const auto& run : runs_) platform::addTokens(total, run.tokens);
    return total;
}

}  // namespace basketeer

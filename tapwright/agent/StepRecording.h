#pragma once
#include <chrono>
#include <string>

#include "platform/Clock.h"
#include "tapwright/parsing/ActionResult.h"
#include "tapwright/trace/RunTrace.h"

namespace tapwright {

// Hands one step to the trace, and its number and token usage to the run's totals, when the step
// ends, whichever of its parts returns first (capture, model or action). Borrows all three: the
// step, and whatever its views point into, must outlive the recording.
class StepRecording {
public:
    StepRecording(RunTrace& trace, const StepTrace& step, RunTotals& totals)
        : trace_(trace), step_(step), totals_(totals) {}
    ~StepRecording();
    StepRecording(const StepRecording&) = delete;
    StepRecording& operator=(const StepRecording&) = delete;

private:
    RunTrace& trace_;
    const StepTrace& step_;
    RunTotals& totals_;
};

// What the trace keeps of a parsed action, with the line the console showed for it.
TracedAction tracedAction(const ActionResult& action, std::string description);

// Time since `start` on `clock`; a clock set back in between gives 0, not a negative time.
std::chrono::milliseconds elapsedSince(platform::Clock& clock, std::chrono::system_clock::time_point start);

}  // namespace tapwright

/*
 * Folds a finished step into the run totals and the trace, copies a parsed action into the trace's
 * form, and measures a step's time so that it never comes out negative.
 */
#include "tapwright/agent/StepRecording.h"

#include <algorithm>
#include <utility>

namespace tapwright {

StepRecording::~StepRecording() {
    // Keeps the highest step number seen, so an earlier step recorded late never lowers the count;
    // totals at 5 and a step numbered 3 stay at 5.
    totals_.steps = std::max(totals_.steps, step_.number);
    totals_.add(step_.usage);
    trace_.recordStep(step_);
}

TracedAction tracedAction(const ActionResult& action, std::string description) {
    TracedAction traced;
    traced.name = action.action;
    traced.element = action.element;
    traced.start = action.start;
    traced.end = action.end;
    traced.text = action.text;
    traced.app = action.app;
    traced.duration = action.duration;
    traced.message = action.message;
    traced.instruction = action.instruction;
    traced.isFinish = action.isFinish;
    traced.raw = action.rawAction;
    traced.description = std::move(description);
    return traced;
}

std::chrono::milliseconds elapsedSince(platform::Clock& clock, std::chrono::system_clock::time_point start) {
    // duration_cast truncates toward zero, so 1.9 ms of elapsed time becomes 1 ms.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    return std::max(elapsed, std::chrono::milliseconds(0));
}

}  // namespace tapwright

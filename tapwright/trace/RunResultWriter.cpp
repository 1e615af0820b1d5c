/*
 * Stands between the step loop and a trace. It passes each call on to the trace, counts the failed
 * steps and feeds each step to a StepAgreement. When the run ends, it writes the run's result file
 * from what it counted and from RunEnd.
 */
#include "tapwright/trace/RunResultWriter.h"

#include <utility>


namespace tapwright {

void RunResultWriter::beginRun(const RunStart& start) {
    // The counts start again at each beginRun, so a writer used for several runs counts each run
    // alone.
    failedSteps_ = 0;
    agreement_ = {};
    trace_.beginRun(start);
}

void RunResultWriter::recordStep(const StepTrace& step) {
    if (!step.succeeded) ++failedSteps_;
    agreement_.add(step.succeeded, step.message);
    trace_.recordStep(step);
}

void RunResultWriter::endRun(const RunEnd& end) {
    // The trace ends first, so the run folder that runFolder_ reports afterwards is the one the
    // trace finished.
    trace_.endRun(end);
    runrecord::RunResult result;
    result.outcome = end.outcome;
    // A run that reached the step limit is recorded as Failed when the agreement finds a common
    // failure among its steps.
    if (end.outcome == RunOutcome::StepLimit && agreement_.commonFailure()) result.outcome = RunOutcome::Failed;
    result.cause = end.cause;
    // A refusal that stood step after step is the run's cause, whatever the last step said.
    if (end.standingRefusal) {
        result.cause = runrecord::RunCause{runrecord::CauseKind::ServiceRefused,
                                           end.cause ? end.cause->text : end.message.value_or("")};
    }
    // Only a finished run carries the message, which is its finish message.
    if (end.outcome == RunOutcome::Finished) result.message = end.message;
    result.steps = end.totals.steps;
    result.failedSteps = failedSteps_;
    result.tokens = end.totals.tokens;
    if (runFolder_) {
        if (auto folder = runFolder_(); !folder.empty()) result.runFolder = std::move(folder);
    }
    runrecord::writeResultFile(path_, result);
}

platform::FileResult RunResultWriter::writeStartFailure(const std::string& path, std::optional<std::string> cause) {
    runrecord::RunResult result;
    result.outcome = RunOutcome::Failed;
    if (cause) result.cause = runrecord::RunCause{runrecord::CauseKind::StartUp, std::move(*cause)};
    return runrecord::writeResultFile(path, result);
}

}  // namespace tapwright

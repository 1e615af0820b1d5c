#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runrecord/RunResult.h"
#include "tapwright/trace/RunTrace.h"

namespace tapwright {

// Leaves the run's result record (runrecord/RunResult.h) for the program that started the agent,
// when the run ends, however it ends: a step finished it, the steps ran out, the phone gave no
// picture, or Ctrl-C or SIGTERM stopped it (the loop then still ends the run, before the program
// exits). Stands in front of the trace the run is reported to and passes everything on to it; the
// record names the trace's run folder, when it has one, and gives the run the outcome its trace
// gives it (see runrecord::StepAgreement). Borrows the trace.
class RunResultWriter final : public RunTrace {
public:
    // `runFolder` gives the trace's run folder once the run has ended; empty when it kept none.
    RunResultWriter(std::string path, RunTrace& trace, std::function<std::string()> runFolder = {})
        : path_(std::move(path)), trace_(trace), runFolder_(std::move(runFolder)) {}

    void beginRun(const RunStart& start) override;
    void recordStep(const StepTrace& step) override;
    void endRun(const RunEnd& end) override;
    // The trace's. A record that cannot be written is not told on the console: its reader learns it
    // from the missing record, and names how the agent ended instead.
    std::optional<std::string> firstError() const override { return trace_.firstError(); }

    // The record of a run that never started; its cause is the error that stopped it, when given.
    static platform::FileResult writeStartFailure(const std::string& path, std::optional<std::string> cause);

private:
    std::string path_;
    RunTrace& trace_;
    std::function<std::string()> runFolder_;
    std::int64_t failedSteps_ = 0;
    runrecord::StepAgreement agreement_;
};

}  // namespace tapwright

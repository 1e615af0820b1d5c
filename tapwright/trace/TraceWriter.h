#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "tapwright/trace/RunTrace.h"
#include "tapwright/trace/TracePage.h"

namespace tapwright {

// Writes each run into a folder of its own under the trace folder, named by its start time and
// process id ("20261212-204640-12345", with "-2", "-3", ... when that name is taken):
//   step-001.png (or .jpg)  the screenshot exactly as sent
//   step-001.json           reasoning, reply, action, result, timings, token usage
//   run.json                task, model, start, outcome, steps, duration, totals
//   index.html              the run as a page (TracePage)
// and keeps index.html in the trace folder, the list of all runs there, up to date at the start
// and the end of each run. Every file is replaced atomically and everything a step writes is in
// place before recordStep returns, so a run killed half-way keeps its steps up to the last one;
// its run.json then says "unfinished".
//
// It writes only what it is handed, and it is never handed the settings. The keys the run uses are
// handed to it only so that it can mask them: a model or a service that echoes a key in a reply
// leaves "***" in the trace, as on the console. Each page shows a long text only up to a bound (see
// TracePage.h), and each step's part of its run's page is rendered once, so that rewriting the page
// after a step costs the same whatever the earlier steps held.
//
// A run whose every step failed with the same message (the same refused key, the same missing
// phone) is recorded as "failed" with that message rather than as having run out of steps.
//
// A file that cannot be written does not stop the run and prints nothing: the first such failure
// is kept for the caller to report (firstError), and later steps are still tried.
class TraceWriter final : public RunTrace {
public:
    // The clock dates the run while it is unfinished (its duration so far).
    // `secrets` (empty ones are passed over) never reach a file; `group`, when given, is kept in
    // run.json and links the run's page to the group's.
    TraceWriter(std::string traceDirectory, platform::Clock& clock, std::vector<std::string> secrets = {},
                std::optional<runrecord::RunGroup> group = std::nullopt);

    void beginRun(const RunStart& start) override;
    void recordStep(const StepTrace& step) override;
    void endRun(const RunEnd& end) override;

    std::optional<std::string> firstError() const override { return firstError_; }
    // The run's own folder; empty before beginRun and when it could not be created.
    const std::string& runDirectory() const { return runDirectory_; }

private:
    bool write(const std::string& name, std::string_view data);  // in the run's folder
    void fail(std::string message);
    void writeRunFiles();
    void writeRunList();
    void mask(nlohmann::json& value) const;

    std::string traceDirectory_;
    platform::Clock& clock_;
    std::string runDirectory_;
    std::optional<std::string> firstError_;
    nlohmann::json run_;                 // what run.json holds
    std::vector<std::string> secrets_;
    std::optional<runrecord::RunGroup> group_;
    std::vector<RenderedStep> steps_;  // each step's part of the page, in the order recorded
    std::int64_t failedSteps_ = 0;
    // The message every step so far failed with; none once a step succeeded or failed otherwise.
    std::optional<std::string> commonFailure_;
    bool stepsAgree_ = true;
    RunTotals totals_;
    std::chrono::system_clock::time_point startedAt_;
};

}  // namespace tapwright

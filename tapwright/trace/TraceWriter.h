#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "tapwright/trace/RunTrace.h"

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
// It writes only what it is handed, and it is never handed the settings: no API key can reach it.
// A file that cannot be written does not stop the run and prints nothing: the first such failure
// is kept for the caller to report (firstError), and later steps are still tried.
class TraceWriter final : public RunTrace {
public:
    // The clock dates the run while it is unfinished (its duration so far).
    TraceWriter(std::string traceDirectory, platform::Clock& clock);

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

    std::string traceDirectory_;
    platform::Clock& clock_;
    std::string runDirectory_;
    std::optional<std::string> firstError_;
    nlohmann::json run_;                 // what run.json holds
    std::vector<nlohmann::json> steps_;  // what each step's JSON file holds, in the order recorded
    RunTotals totals_;
    std::chrono::system_clock::time_point startedAt_;
};

}  // namespace tapwright

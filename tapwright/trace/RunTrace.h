#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/TokenUsage.h"
#include "runrecord/RunRecord.h"
#include "runrecord/RunResult.h"

namespace tapwright {

// What a trace keeps of one parsed action: the name and parameters as the model gave them. A plain
// copy, so that the trace does not follow the parser's own record as it changes.
struct TracedAction {
    std::optional<std::string> name;  // exactly as the model wrote it: "Tap", "Long Press", "finish"
    // Points on the model's 0..999 grid, x first; the page draws them over the screenshot.
    std::optional<std::array<std::int64_t, 2>> element;
    std::optional<std::array<std::int64_t, 2>> start;
    std::optional<std::array<std::int64_t, 2>> end;
    std::optional<std::string> text;
    std::optional<std::string> app;
    std::optional<std::string> duration;
    std::optional<std::string> message;
    std::optional<std::string> instruction;
    bool isFinish = false;
    std::optional<std::string> raw;  // the action text as it was parsed
    std::string description;         // the one line the console showed for it; may be empty
};

// Who chose a step's action: the model, or the replay of a recorded run of the task.
enum class StepSource { Model, Replay };

// How the step's screen compared with the one recorded before the same step (ScreenCheck).
struct ScreenCheckFigures {
    double layout = 0;                 // share of cells whose surface differs
    std::optional<double> target;      // difference around the action's point, when it has one
    double content = 0;                // share of cells whose detail differs
    bool matched = false;              // layout and target within their tolerances
};

struct RunStart {
    std::string task;
    std::string model;
    std::chrono::system_clock::time_point startedAt;
    std::int64_t processId = 0;  // names the run's folder together with startedAt
};

// One step as the loop saw it. Whatever the step did not reach stays absent: a step whose model
// call failed has no action and no action time.
struct StepTrace {
    std::int64_t number = 0;                // counting from 1, as the loop counts
    std::string_view screenshot;            // the bytes exactly as sent; empty when there were none
    std::string_view screenshotMimeType = "image/png";  // or "image/jpeg"
    std::int64_t screenshotWidth = 0;       // pixels; 0 when unknown
    std::int64_t screenshotHeight = 0;
    std::optional<std::string> reasoning;   // as received
    std::optional<std::string> reply;       // the reply's content as received
    std::optional<TracedAction> action;     // the action that was carried out, if any
    bool succeeded = false;
    std::string message;                    // why it failed, or the executor's note; may be empty
    std::chrono::milliseconds screenshotTime{0};
    std::optional<std::chrono::milliseconds> modelTime;
    std::optional<std::chrono::milliseconds> actionTime;
    std::optional<platform::TokenUsage> usage;  // only when the reply carried it
    std::optional<StepSource> source;           // only when replay is on
    std::optional<ScreenCheckFigures> check;    // only when a recording was compared
};

struct RunTotals {
    std::int64_t steps = 0;
    // Summed over the replies that carried usage; absent when none did.
    std::optional<platform::TokenUsage> tokens;

    void add(const std::optional<platform::TokenUsage>& usage) { platform::addTokens(tokens, usage); }
};

// How a run ended; its names in the record are the run record format's.
using RunOutcome = runrecord::Outcome;

struct RunEnd {
    RunOutcome outcome = RunOutcome::Finished;
    std::optional<std::string> message;  // Finished: the finish message; Failed: what went wrong
    bool standingRefusal = false;  // the service refused the same request in the same words, step after step
    std::chrono::system_clock::time_point endedAt;
    RunTotals totals;                    // shown as given: the loop also counts steps it could not record
    std::optional<runrecord::RunCause> cause;  // why the last failing step failed, as the console said
};

// Where the step loop reports a run as it goes: beginRun once, recordStep after each step, endRun
// once at the end (a run that is killed never gets there). Called from the loop's thread only.
// Implementations must never stop the run: a trace that cannot be written keeps the failure to
// itself until the loop asks for it after endRun (firstError), to say so in one line.
class RunTrace {
public:
    virtual ~RunTrace() = default;
    virtual void beginRun(const RunStart& start) = 0;
    virtual void recordStep(const StepTrace& step) = 0;
    virtual void endRun(const RunEnd& end) = 0;
    // The first thing that could not be written; none while everything was.
    virtual std::optional<std::string> firstError() const { return std::nullopt; }
};

// The trace when it is switched off: nothing is kept.
class NoTrace final : public RunTrace {
public:
    void beginRun(const RunStart&) override {}
    void recordStep(const StepTrace&) override {}
    void endRun(const RunEnd&) override {}
};

// The one NoTrace of the process, for callers that keep no trace.
inline RunTrace& noTrace() {
    static NoTrace none;
    return none;
}

}  // namespace tapwright

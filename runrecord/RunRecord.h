#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/TokenUsage.h"

// The trace an agent run leaves behind: tapwright writes it, basketeer reads a run's run.json back
// for its pages (the run's folder it learns from the run's result record, RunResult.h). This is the
// one place where the format is spelled. It knows the format, not how either program takes a step
// or a shopping run.
namespace runrecord {

// The setting in the agent's config file that names the folder holding one folder per run.
inline constexpr std::string_view kDirectorySetting = "PHONE_AGENT_TRACE_DIR";

// A run's folder: "<local start, %Y%m%d-%H%M%S>-<process id>", then "-2", "-3", ... when a folder
// of the same second and process already exists.
inline constexpr const char* kFolderTimeFormat = "%Y%m%d-%H%M%S";
std::string folderName(std::string_view localStart, std::int64_t processId, int attempt);
// Whether `folder` is named as one of the runs of process `processId`.
bool folderNamedForProcess(std::string_view folder, std::int64_t processId);

// The folder that holds a run's folder: its trace folder.
std::string traceFolderOf(std::string_view runFolder);

// The files of a run's folder: the run itself, each step's record and picture, the pages.
inline constexpr std::string_view kRunFile = "run.json";
inline constexpr std::string_view kPageFile = "index.html";
// "step-001": the stem of step 1's files (".json", and the picture's own extension).
std::string stepStem(std::int64_t number);

// The members of run.json.
namespace run {
inline constexpr const char* kTask = "task";
inline constexpr const char* kModel = "model";
inline constexpr const char* kProcessId = "pid";
inline constexpr const char* kStarted = "started";  // local time, ISO 8601 with the offset
inline constexpr const char* kStartedUnixMs = "started_unix_ms";
inline constexpr const char* kEnded = "ended";
inline constexpr const char* kOutcome = "outcome";
inline constexpr const char* kMessage = "message";  // the finish message, when the run finished
inline constexpr const char* kSteps = "steps";
inline constexpr const char* kDurationMs = "duration_ms";
inline constexpr const char* kTokens = "tokens";  // absent until a reply reported usage
inline constexpr const char* kFailedSteps = "failed_steps";      // steps that did not succeed
inline constexpr const char* kLastScreenshot = "last_screenshot";  // the file of the last step's picture
inline constexpr const char* kGroup = "group";  // the run's RunGroup, when its caller gave one
}  // namespace run

// The members of a step's record.
namespace step {
inline constexpr const char* kNumber = "step";
inline constexpr const char* kScreenshot = "screenshot";  // file, mime_type, width, height, bytes
inline constexpr const char* kReasoning = "reasoning";
inline constexpr const char* kReply = "reply";
inline constexpr const char* kAction = "action";
inline constexpr const char* kSucceeded = "succeeded";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kTimingsMs = "timings_ms";  // screenshot, model, action
inline constexpr const char* kUsage = "usage";
inline constexpr const char* kSource = "source";  // "model" or "replay"; only when replay is on
inline constexpr const char* kCheck = "check";    // layout, target, content, matched: the screen check
}  // namespace step

// The members of a step's screenshot object.
namespace screenshot {
inline constexpr const char* kFile = "file";  // beside the record, in the run's folder
inline constexpr const char* kMimeType = "mime_type";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
inline constexpr const char* kBytes = "bytes";
}  // namespace screenshot

// The members of a step's timings, in milliseconds; run.json sums them over the steps under kRunTotals.
namespace timing {
inline constexpr const char* kRunTotals = "timings_ms";
inline constexpr const char* kScreenshot = "screenshot";
inline constexpr const char* kModel = "model";
inline constexpr const char* kAction = "action";
}  // namespace timing

// The members of a step's action: the name and parameters as the model gave them.
namespace action {
inline constexpr const char* kName = "name";
inline constexpr const char* kElement = "element";  // points: [x, y] on the model's 0..999 grid
inline constexpr const char* kStart = "start";
inline constexpr const char* kEnd = "end";
inline constexpr const char* kText = "text";
inline constexpr const char* kApp = "app";
inline constexpr const char* kDuration = "duration";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kInstruction = "instruction";
inline constexpr const char* kFinish = "finish";  // true for the action that ends the run
inline constexpr const char* kRaw = "raw";
inline constexpr const char* kDescription = "description";  // the line the console showed
}  // namespace action

// The members of a run's group object.
namespace group {
inline constexpr const char* kId = "id";
inline constexpr const char* kTitle = "title";
inline constexpr const char* kPage = "page";
inline constexpr const char* kLabel = "label";
}  // namespace group

// A run started by another program as one task of a larger job (a shopping run) carries that job
// in its record, so that the list of runs can show the job's runs together under their stage names.
// The caller hands it to the agent as a JSON object in kGroupEnvironment (AgentEnvironment.h); an
// agent started without it keeps no group.
struct RunGroup {
    std::string id;     // the same for every run of one job
    std::string title;  // the job as a person names it ("购物: 酸奶")
    // The job's own page: an absolute path, or a plain file name that stands for that file in the
    // agent's trace folder (the caller need not know where that is; see pageInTraceFolder); may be empty.
    std::string page;
    std::string label;  // this run's stage in the job ("进入搜索页")
};
nlohmann::json groupJson(const RunGroup& group);
// None unless `group` is an object with a non-empty text "id"; other members of the wrong type are empty.
std::optional<RunGroup> groupFromJson(const nlohmann::json& group);
// The group as the trace keeps it: a page given as a plain file name made a path in `traceFolder`
// (itself absolute). Any other page is kept as given.
RunGroup pageInTraceFolder(RunGroup group, std::string_view traceFolder);

// How a run ended, and the names run.json gives them. A run under way is "unfinished".
enum class Outcome { Finished, StepLimit, NoScreenshot, Interrupted, Failed };
inline constexpr std::string_view kUnfinished = "unfinished";
std::string_view outcomeName(Outcome outcome);
std::optional<Outcome> outcomeFromName(std::string_view name);

// Token counts as run.json and the step records hold them: prompt_tokens and completion_tokens,
// cached_tokens and reasoning_tokens when known. Reading gives none unless both counts are whole numbers.
nlohmann::json tokensJson(const platform::TokenUsage& usage);
std::optional<platform::TokenUsage> tokensFromJson(const nlohmann::json& tokens);

}  // namespace runrecord

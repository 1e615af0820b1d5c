#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "platform/TokenUsage.h"
#include "runrecord/RunRecord.h"

// The result of one agent run, as tapwright leaves it for the program that started it (in the file
// named by kResultFileEnvironment, AgentEnvironment.h). Everything the caller needs to know about
// how the run ended comes from here; the console is for people and may change. An example:
//   {"outcome":"no_screenshot",
//    "cause":{"kind":"no_screenshot","text":"adb: device 'X' not found"},
//    "steps":3,"failed_steps":1,
//    "tokens":{"prompt_tokens":900,"completion_tokens":40},
//    "run_folder":"/home/me/traces/20261213-054640-4242"}
namespace runrecord {

// What stopped the run, or made its last failing step fail.
enum class CauseKind {
    NoScreenshot,    // no picture of the phone (adb gone, the phone unplugged): the phone cannot go on
    ModelService,    // the model's service gave no usable reply
    Action,          // the phone did not carry out an action
    StartUp,         // the program could not start the run (settings, command line)
    ServiceRefused,  // the service refused the same request in the same words, step after step
};
std::string_view causeKindName(CauseKind kind);
std::optional<CauseKind> causeKindFromName(std::string_view name);

struct RunCause {
    CauseKind kind = CauseKind::Action;
    std::string text;  // one line, as the console showed it; never holds a key
};

struct RunResult {
    Outcome outcome = Outcome::Failed;
    std::optional<RunCause> cause;        // the last failure's, when a step failed or start-up did
    std::optional<std::string> message;   // the finish message, when the run finished
    std::int64_t steps = 0;
    std::int64_t failedSteps = 0;
    std::optional<platform::TokenUsage> tokens;  // summed over the replies that reported usage
    std::optional<std::string> runFolder;        // absolute; only when the run kept a trace
};

// The members of the record.
namespace result {
inline constexpr const char* kOutcome = "outcome";
inline constexpr const char* kCause = "cause";  // {"kind": ..., "text": ...}
inline constexpr const char* kMessage = "message";
inline constexpr const char* kSteps = "steps";
inline constexpr const char* kFailedSteps = "failed_steps";
inline constexpr const char* kTokens = "tokens";
inline constexpr const char* kRunFolder = "run_folder";
}  // namespace result

// A run whose every step failed with the same message (the same refused key, the same missing
// phone) and that then ran out of steps is a failed run with that message as its cause, not one
// that merely ran out of steps. Fed each step as it ends.
class StepAgreement {
public:
    void add(bool succeeded, const std::string& message);
    // The message every step failed with; none once a step succeeded or failed otherwise.
    std::optional<std::string> commonFailure() const { return agree_ ? common_ : std::nullopt; }

private:
    std::optional<std::string> common_;
    bool agree_ = true;
};

nlohmann::json resultJson(const RunResult& result);
// None unless `record` is an object with a known outcome. A member of the wrong type is taken as
// absent, and so is a cause of an unknown kind.
std::optional<RunResult> resultFromJson(const nlohmann::json& record);

// Replaces the file whole, so that a reader never sees half a record.
platform::FileResult writeResultFile(const std::string& path, const RunResult& result);
// None when there is no file, or it holds no record.
std::optional<RunResult> readResultFile(const std::string& path);

}  // namespace runrecord

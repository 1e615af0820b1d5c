/*
 * Reads the run.json in an agent's trace folder into the summary a run's page shows. readRunJson
 * yields the parsed object or nothing, and agentRunSummary then picks out its string and integer
 * members one by one, leaving the struct's defaults where a member is absent.
 */
#include "basketeer/phone/AgentTraces.h"

#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "platform/JsonNumbers.h"
#include "platform/Text.h"
#include "runrecord/RunRecord.h"

namespace basketeer {

namespace {

using Json = nlohmann::json;

std::optional<Json> readRunJson(const std::string& runFolder) {
    const auto text = platform::readFile(platform::joinPath(runFolder, runrecord::kRunFile));
    if (!text) return std::nullopt;
    // Parsing without exceptions gives a discarded value on malformed text, which fails the object
    // check. A broken or non-object file therefore gives no summary, the same as a missing one.
    auto run = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!run.is_object()) return std::nullopt;
    return run;
}

}  // namespace

std::optional<AgentRunSummary> agentRunSummary(const std::string& runFolder) {
    const auto run = readRunJson(runFolder);
    if (!run) return std::nullopt;
    auto text = [&run](const char* key) {
        const auto found = run->find(key);
        // A member that is absent or not a string reads as empty.
        return found != run->end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    AgentRunSummary summary;
    summary.outcome = text(runrecord::run::kOutcome);
    summary.message = text(runrecord::run::kMessage);
    summary.steps = platform::integerMember(*run, runrecord::run::kSteps);
    summary.failedSteps = platform::integerMember(*run, runrecord::run::kFailedSteps).value_or(0);
    summary.durationMs = platform::integerMember(*run, runrecord::run::kDurationMs);
    // Only a plain file name of the run's own folder: run.json is not trusted to point elsewhere.
    if (const auto file = text(runrecord::run::kLastScreenshot);
        !file.empty() && file.find('/') == std::string::npos && file != "." && file != "..") {
        // For example "shot_07.png" becomes <runFolder>/shot_07.png, while "../x.png" is dropped
        // because it holds a slash.
        summary.lastScreenshot = platform::joinPath(runFolder, file);
    }
    return summary;
}

}  // namespace basketeer

#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace basketeer {

// What an agent run left in its trace folder, the folder its result record named. Nothing here
// writes anything.

// What a run's page shows of it at a glance, from its run.json.
struct AgentRunSummary {
    std::string outcome;                      // as run.json names it ("finished", "failed", ...)
    std::string message;                      // the finish message, or the cause of a failed run
    std::optional<std::int64_t> steps;
    std::int64_t failedSteps = 0;
    std::optional<std::int64_t> durationMs;
    std::optional<std::string> lastScreenshot;  // absolute path of the last step's picture
};
std::optional<AgentRunSummary> agentRunSummary(const std::string& runFolder);

}  // namespace basketeer

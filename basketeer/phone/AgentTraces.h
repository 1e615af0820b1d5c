#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/TokenUsage.h"

namespace basketeer {

// Finding what an agent run left in its trace folder. The agent (tapwright) keeps a trace when its
// settings file sets PHONE_AGENT_TRACE_DIR: one folder per run under it, named by the run's start
// time and process id, with a run.json that holds the run's "pid", "started_unix_ms" and summed
// "tokens". Nothing here writes anything.

// The trace folder the agent will use: the last PHONE_AGENT_TRACE_DIR of the settings file the
// agent is handed (its sections ignored, as the agent ignores them), made absolute against the
// working directory the agent shares with us. None when no file is known, it cannot be read, or
// the key is absent or empty.
std::optional<std::string> agentTraceDirectory(const std::optional<std::string>& agentConfigPath);

// The folder of the run with this process id that started at or after `notBeforeUnixMs`, the
// newest one if a process id was reused. None when there is none.
std::optional<std::string> findAgentRunFolder(const std::string& traceDirectory, int processId,
                                              std::int64_t notBeforeUnixMs);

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

// The summed "tokens" of a run folder's run.json; none when it has none or cannot be read.
std::optional<platform::TokenUsage> agentRunTokens(const std::string& runFolder);

}  // namespace basketeer

#include "basketeer/phone/AgentTraces.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/ConfigLines.h"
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
    auto run = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!run.is_object()) return std::nullopt;
    return run;
}

}  // namespace

std::optional<std::string> agentTraceDirectory(const std::optional<std::string>& agentConfigPath) {
    if (!agentConfigPath || !platform::isRegularFile(*agentConfigPath)) return std::nullopt;
    const auto text = platform::readFile(*agentConfigPath, platform::kSettingsReadLimit);
    if (!text || !platform::isValidUtf8(*text)) return std::nullopt;
    std::string directory;
    platform::forEachConfigLine(*text, [&directory](std::string_view line) {
        if (auto assignment = platform::splitAssignment(line); assignment && assignment->key == runrecord::kDirectorySetting)
            directory = std::move(assignment->value);
    });
    if (directory.empty()) return std::nullopt;
    return platform::absolutePath(directory);
}

std::optional<std::string> findAgentRunFolder(const std::string& traceDirectory, int processId,
                                              std::int64_t notBeforeUnixMs) {
    if (processId <= 0) return std::nullopt;
    std::optional<std::string> newest;
    std::int64_t newestStart = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(traceDirectory, error), last; !error && it != last;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!runrecord::folderNamedForProcess(name, processId)) continue;
        const auto run = readRunJson(it->path().string());
        if (!run || platform::integerMember(*run, runrecord::run::kProcessId) != processId) continue;
        const auto started = platform::integerMember(*run, runrecord::run::kStartedUnixMs);
        if (!started || *started < notBeforeUnixMs || (newest && *started < newestStart)) continue;
        newest = it->path().string();
        newestStart = *started;
    }
    return newest;
}

std::optional<AgentRunSummary> agentRunSummary(const std::string& runFolder) {
    const auto run = readRunJson(runFolder);
    if (!run) return std::nullopt;
    auto text = [&run](const char* key) {
        const auto found = run->find(key);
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
        summary.lastScreenshot = platform::joinPath(runFolder, file);
    }
    return summary;
}

std::optional<platform::TokenUsage> agentRunTokens(const std::string& runFolder) {
    const auto run = readRunJson(runFolder);
    if (!run) return std::nullopt;
    const auto tokens = run->find(runrecord::run::kTokens);
    if (tokens == run->end()) return std::nullopt;
    return runrecord::tokensFromJson(*tokens);
}

}  // namespace basketeer

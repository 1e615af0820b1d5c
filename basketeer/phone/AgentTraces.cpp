#include "basketeer/phone/AgentTraces.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/ConfigLines.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kTraceKey = "PHONE_AGENT_TRACE_DIR";

std::optional<Json> readRunJson(const std::string& runFolder) {
    const auto text = platform::readFile(platform::joinPath(runFolder, "run.json"));
    if (!text) return std::nullopt;
    auto run = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!run.is_object()) return std::nullopt;
    return run;
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

// "20261212-204640-12345" or "20261212-204640-12345-2" for process id 12345.
bool namedForProcess(std::string_view folder, std::string_view pid) {
    for (auto at = folder.find(pid); at != std::string_view::npos; at = folder.find(pid, at + 1)) {
        const auto after = at + pid.size();
        if (at > 0 && folder[at - 1] == '-' && (after == folder.size() || folder[after] == '-')) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> agentTraceDirectory(const std::optional<std::string>& agentConfigPath) {
    if (!agentConfigPath || !platform::isRegularFile(*agentConfigPath)) return std::nullopt;
    const auto text = platform::readFile(*agentConfigPath, platform::kSettingsReadLimit);
    if (!text || !platform::isValidUtf8(*text)) return std::nullopt;
    std::string directory;
    platform::forEachConfigLine(*text, [&directory](std::string_view line) {
        if (auto assignment = platform::splitAssignment(line); assignment && assignment->key == kTraceKey)
            directory = std::move(assignment->value);
    });
    if (directory.empty()) return std::nullopt;
    if (directory.front() == '/') return directory;
    return platform::joinPath(platform::currentDirectory(), directory);
}

std::optional<std::string> findAgentRunFolder(const std::string& traceDirectory, int processId,
                                              std::int64_t notBeforeUnixMs) {
    if (processId <= 0) return std::nullopt;
    const std::string pid = std::to_string(processId);
    std::optional<std::string> newest;
    std::int64_t newestStart = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(traceDirectory, error), last; !error && it != last;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!namedForProcess(name, pid)) continue;
        const auto run = readRunJson(it->path().string());
        if (!run || integerMember(*run, "pid") != processId) continue;
        const auto started = integerMember(*run, "started_unix_ms");
        if (!started || *started < notBeforeUnixMs || (newest && *started < newestStart)) continue;
        newest = it->path().string();
        newestStart = *started;
    }
    return newest;
}

std::optional<platform::TokenUsage> agentRunTokens(const std::string& runFolder) {
    const auto run = readRunJson(runFolder);
    if (!run) return std::nullopt;
    const auto tokens = run->find("tokens");
    if (tokens == run->end() || !tokens->is_object()) return std::nullopt;
    const auto prompt = integerMember(*tokens, "prompt_tokens");
    const auto completion = integerMember(*tokens, "completion_tokens");
    if (!prompt || !completion) return std::nullopt;
    platform::TokenUsage usage;
    usage.promptTokens = *prompt;
    usage.completionTokens = *completion;
    usage.cachedTokens = integerMember(*tokens, "cached_tokens");
    usage.reasoningTokens = integerMember(*tokens, "reasoning_tokens");
    return usage;
}

}  // namespace basketeer

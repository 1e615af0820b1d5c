/*
 * Converts the pieces of a run record to and from their JSON and text forms: the job group,
 * outcome names, token counts, and the names of run and step folders. Reading is lenient member by
 * member. A missing or wrongly typed member becomes empty or absent, and a whole object is refused
 * only when it is not an object or lacks its id or one of its two main counts. Outcomes are named
 * in both directions from one table.
 */
#include "runrecord/RunRecord.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/Files.h"

namespace runrecord {

namespace {

// outcomeName and outcomeFromName both search this table, so an Outcome without an entry here is
// written as "failed" and is never read back.
constexpr std::array<std::pair<Outcome, std::string_view>, 5> kOutcomeNames{{
    {Outcome::Finished, "finished"},
    {Outcome::StepLimit, "step_limit"},
    {Outcome::NoScreenshot, "no_screenshot"},
    {Outcome::Interrupted, "interrupted"},
    {Outcome::Failed, "failed"},
}};

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    // A count given as a float or a string counts as absent; it is not converted.
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

std::string textMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

nlohmann::json groupJson(const RunGroup& group) {
    return {{group::kId, group.id}, {group::kTitle, group.title}, {group::kPage, group.page}, {group::kLabel, group.label}};
}

std::optional<RunGroup> groupFromJson(const nlohmann::json& group) {
    if (!group.is_object()) return std::nullopt;
    RunGroup out{textMember(group, group::kId), textMember(group, group::kTitle), textMember(group, group::kPage),
                 textMember(group, group::kLabel)};
    // Only the id is required; the title, page and label may be empty.
    if (out.id.empty()) return std::nullopt;
    return out;
}

RunGroup pageInTraceFolder(RunGroup group, std::string_view traceFolder) {
    const auto& page = group.page;
    // Only a bare file name is joined onto the trace folder. A page that is empty, holds a slash,
    // or is "." or ".." is kept as it is.
    const bool plainName = !page.empty() && page.find('/') == std::string::npos && page != "." && page != "..";
    if (plainName) group.page = platform::joinPath(traceFolder, page);
    return group;
}

std::string traceFolderOf(std::string_view runFolder) { return platform::parentDirectory(runFolder); }

std::string folderName(std::string_view localStart, std::int64_t processId, int attempt) {
    std::string name = std::string(localStart) + "-" + std::to_string(processId);
    // For example, start "s" with process 4321 gives "s-4321" on attempt 1 and "s-4321-2" on
    // attempt 2.
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name;
}

bool folderNamedForProcess(std::string_view folder, std::int64_t processId) {
    const std::string pid = std::to_string(processId);
    // Every occurrence is checked, and a match must have '-' before it and '-' or the end after
    // it. So process 432 does not match "s-4321", because '1' follows it.
    for (auto at = folder.find(pid); at != std::string_view::npos; at = folder.find(pid, at + 1)) {
        const auto after = at + pid.size();
        if (at > 0 && folder[at - 1] == '-' && (after == folder.size() || folder[after] == '-')) return true;
    }
    return false;
}

std::string stepStem(std::int64_t number) {
    char buffer[32];
    // Pads to at least three digits: 7 gives "step-007" and 1234 gives "step-1234".
    std::snprintf(buffer, sizeof buffer, "step-%03lld", static_cast<long long>(number));
    return buffer;
}

std::string_view outcomeName(Outcome outcome) {
    for (const auto& [value, name] : kOutcomeNames) {
        if (value == outcome) return name;
    }
    // A value not in the table is named "failed".
    return "failed";
}

std::optional<Outcome> outcomeFromName(std::string_view name) {
    for (const auto& [value, known] : kOutcomeNames) {
        if (known == name) return value;
    }
    return std::nullopt;
}

nlohmann::json tokensJson(const platform::TokenUsage& usage) {
    // The two main counts are always written. The details are written only when they were
    // reported, so a detail that was never sent stays apart from one that is 0.
    nlohmann::json out = {{"prompt_tokens", usage.promptTokens}, {"completion_tokens", usage.completionTokens}};
    if (usage.cachedTokens) out["cached_tokens"] = *usage.cachedTokens;
    if (usage.reasoningTokens) out["reasoning_tokens"] = *usage.reasoningTokens;
    return out;
}

std::optional<platform::TokenUsage> tokensFromJson(const nlohmann::json& tokens) {
    if (!tokens.is_object()) return std::nullopt;
    const auto prompt = integerMember(tokens, "prompt_tokens");
    const auto completion = integerMember(tokens, "completion_tokens");
    // Both main counts are required; each detail is optional and stays absent when it is missing
    // or not an integer.
    if (!prompt || !completion) return std::nullopt;
    platform::TokenUsage usage;
    usage.promptTokens = *prompt;
    usage.completionTokens = *completion;
    usage.cachedTokens = integerMember(tokens, "cached_tokens");
    usage.reasoningTokens = integerMember(tokens, "reasoning_tokens");
    return usage;
}

}  // namespace runrecord

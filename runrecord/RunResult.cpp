/*
 * Converts a RunResult to and from its JSON record, and moves that record through a file.
 * resultJson writes each optional member only when it is set. resultFromJson reads the record back
 * leniently through member, textMember and countMember: a missing or wrongly typed member counts
 * as absent, or as 0 for a count, so only a missing or unknown outcome rejects a record.
 * writeResultFile replaces the file whole; readResultFile reads at most kResultReadLimit bytes and
 * hands the parse to resultFromJson. StepAgreement stands apart: it is fed each step's success and
 * message, and keeps the one failure message that every step shared.
 */
#include "runrecord/RunResult.h"

#include <array>
#include <utility>

#include "platform/JsonSplice.h"

namespace runrecord {

namespace {

using Json = nlohmann::json;

// Both causeKindName and causeKindFromName scan this table in a line, one in each direction, so
// each name must stay unique.
constexpr std::array<std::pair<CauseKind, std::string_view>, 5> kCauseKindNames{{
    {CauseKind::NoScreenshot, "no_screenshot"},
    {CauseKind::ModelService, "model_service"},
    {CauseKind::Action, "action"},
    {CauseKind::StartUp, "start_up"},
    {CauseKind::ServiceRefused, "service_refused"},
}};

// A record is small; anything much larger is not one of ours.
constexpr std::size_t kResultReadLimit = 1 << 20;

// Returns a pointer only when the key exists and the member also passes the given type test (e.g.
// &Json::is_string). A missing key and a wrong type both give nullptr, which is how wrong types
// come to read as absent.
const Json* member(const Json& object, const char* key, bool (Json::*isType)() const noexcept) {
    const auto found = object.find(key);
    return found != object.end() && ((*found).*isType)() ? &*found : nullptr;
}

std::optional<std::string> textMember(const Json& object, const char* key) {
    const auto* found = member(object, key, &Json::is_string);
    return found ? std::optional(found->get<std::string>()) : std::nullopt;
}

// A count written as 3.0 is a float, not an integer, so it reads as 0, the same as a missing
// count.
std::int64_t countMember(const Json& object, const char* key) {
    const auto* found = member(object, key, &Json::is_number_integer);
    return found ? found->get<std::int64_t>() : 0;
}

// A cause whose kind is absent or unknown drops the whole cause, while a missing text becomes
// empty.
std::optional<RunCause> causeFromJson(const Json& record) {
    const auto* cause = member(record, result::kCause, &Json::is_object);
    if (cause == nullptr) return std::nullopt;
    const auto kind = causeKindFromName(textMember(*cause, "kind").value_or(""));
    if (!kind) return std::nullopt;
    return RunCause{*kind, textMember(*cause, "text").value_or("")};
}

}  // namespace

std::string_view causeKindName(CauseKind kind) {
    for (const auto& [value, name] : kCauseKindNames) {
        if (value == kind) return name;
    }
    // All five enumerators are in the table, so this is reached only for a value outside them.
    return "action";
}

std::optional<CauseKind> causeKindFromName(std::string_view name) {
    for (const auto& [value, known] : kCauseKindNames) {
        if (known == name) return value;
    }
    return std::nullopt;
}

// Trace: two steps failing with "no device" set common_ to "no device" and keep agree_ true. A
// later success, an empty message or a different message clears agree_ for good, because nothing
// sets it back. With no steps at all, commonFailure gives none.
void StepAgreement::add(bool succeeded, const std::string& message) {
    if (succeeded || message.empty() || (common_ && *common_ != message)) {
        agree_ = false;
    } else if (!common_) {
        common_ = message;
    }
}

Json resultJson(const RunResult& run) {
    // Optional members are left out when unset rather than written as null. steps and failed_steps
    // are always written.
    Json out = {{result::kOutcome, std::string(outcomeName(run.outcome))}};
    if (run.cause) out[result::kCause] = {{"kind", std::string(causeKindName(run.cause->kind))}, {"text", run.cause->text}};
    if (run.message) out[result::kMessage] = *run.message;
    out[result::kSteps] = run.steps;
    out[result::kFailedSteps] = run.failedSteps;
    if (run.tokens) out[result::kTokens] = tokensJson(*run.tokens);
    if (run.runFolder) out[result::kRunFolder] = *run.runFolder;
    return out;
}

std::optional<RunResult> resultFromJson(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto outcome = outcomeFromName(textMember(record, result::kOutcome).value_or(""));
    if (!outcome) return std::nullopt;
    RunResult run;
    run.outcome = *outcome;
    run.cause = causeFromJson(record);
    run.message = textMember(record, result::kMessage);
    run.steps = countMember(record, result::kSteps);
    run.failedSteps = countMember(record, result::kFailedSteps);
    // A tokens object that tokensFromJson rejects leaves tokens empty without rejecting the
    // record.
    if (const auto* tokens = member(record, result::kTokens, &Json::is_object)) run.tokens = tokensFromJson(*tokens);
    run.runFolder = textMember(record, result::kRunFolder);
    return run;
}

platform::FileResult writeResultFile(const std::string& path, const RunResult& result) {
    // Model text (a finish message) may hold invalid UTF-8: it is replaced rather than thrown on.
    return platform::writeFileAtomic(path, platform::dumpJson(resultJson(result)) + "\n");
}

std::optional<RunResult> readResultFile(const std::string& path) {
    const auto text = platform::readFile(path, kResultReadLimit);
    if (!text) return std::nullopt;
    // With exceptions off, unparsable text yields a discarded value. It is not an object, so
    // resultFromJson returns none instead of throwing.
    return resultFromJson(Json::parse(*text, nullptr, /*allow_exceptions=*/false));
}

}  // namespace runrecord

// libFuzzer entry: the readers of a run's record, which a run folder (anyone's, when the trace
// folder is shared) or the environment of whoever started the agent controls: run.json as
// basketeer reads it back (the run's summary), the result record, the run's group and its token counts.
// Whatever the text, reading returns; what reads back is written again the same; a summary's
// picture stays in the run's own folder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "basketeer/phone/AgentTraces.h"
#include "platform/Files.h"
#include "runrecord/RunRecord.h"
#include "runrecord/RunResult.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool same(const std::optional<platform::TokenUsage>& a, const std::optional<platform::TokenUsage>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->promptTokens == b->promptTokens && a->completionTokens == b->completionTokens &&
                   a->cachedTokens == b->cachedTokens && a->reasoningTokens == b->reasoningTokens));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::PrivateTempDir dir("fuzz-run-records");
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);

    FUZZ_CHECK(platform::writeFileAtomic(platform::joinPath(dir.path(), std::string(runrecord::kRunFile)), text));
    const auto summary = basketeer::agentRunSummary(dir.path());
    FUZZ_CHECK(summary.has_value() == json.is_object());
    if (summary && summary->lastScreenshot) {
        FUZZ_CHECK(platform::parentDirectory(*summary->lastScreenshot) == dir.path());
    }
    // The same text as the result record a run leaves its caller: what reads back writes back the same.
    if (const auto result = runrecord::resultFromJson(json)) {
        const auto again = runrecord::resultFromJson(runrecord::resultJson(*result));
        FUZZ_CHECK(again && again->outcome == result->outcome && again->message == result->message &&
                   again->steps == result->steps && again->failedSteps == result->failedSteps &&
                   same(again->tokens, result->tokens) && again->runFolder == result->runFolder);
    }

    // Every member of an object is tried as a group, a token count and an outcome's name.
    const auto tryValue = [](const nlohmann::json& value) {
        if (const auto group = runrecord::groupFromJson(value)) {
            FUZZ_CHECK(!group->id.empty());
            const auto again = runrecord::groupFromJson(runrecord::groupJson(*group));
            FUZZ_CHECK(again && again->id == group->id && again->title == group->title &&
                       again->page == group->page && again->label == group->label);
        }
        if (const auto usage = runrecord::tokensFromJson(value))
            FUZZ_CHECK(same(runrecord::tokensFromJson(runrecord::tokensJson(*usage)), usage));
        if (value.is_string()) {
            if (const auto outcome = runrecord::outcomeFromName(value.get<std::string>()))
                FUZZ_CHECK(runrecord::outcomeName(*outcome) == value.get<std::string>());
        }
    };
    if (json.is_discarded()) return 0;
    tryValue(json);
    if (json.is_structured()) {
        for (const auto& member : json) tryValue(member);
    }
    return 0;
}

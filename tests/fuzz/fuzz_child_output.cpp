// libFuzzer entry: what basketeer reads from the agent it ran: the result record it leaves, and
// the finish-message and record files. A record read back and written again reads back the same;
// a task succeeds exactly when the finish file holds a JSON object or UTF-8 text, and then keeps
// that text unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include <fuzzer/FuzzedDataProvider.h>

#include "basketeer/phone/TapwrightRunner.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "runrecord/RunResult.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Optional cause and tokens match when both are absent, or when both are present with equal
// contents.
bool sameResult(const runrecord::RunResult& a, const runrecord::RunResult& b) {
    const bool sameCause = a.cause.has_value() == b.cause.has_value() &&
                           (!a.cause || (a.cause->kind == b.cause->kind && a.cause->text == b.cause->text));
    const bool sameTokens = a.tokens.has_value() == b.tokens.has_value() &&
                            (!a.tokens || (a.tokens->promptTokens == b.tokens->promptTokens &&
                                           a.tokens->completionTokens == b.tokens->completionTokens));
    return a.outcome == b.outcome && sameCause && a.message == b.message && a.steps == b.steps &&
           a.failedSteps == b.failedSteps && sameTokens && a.runFolder == b.runFolder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The directory and paths are made once per process; every run overwrites the same three
    // files.
    static platform::PrivateTempDir dir("fuzz-child-output");
    static const std::string finishFile = platform::joinPath(dir.path(), "finish.txt");
    static const std::string recordFile = platform::joinPath(dir.path(), "record.txt");
    static const std::string resultFile = platform::joinPath(dir.path(), "result.json");
    FuzzedDataProvider input(data, size);
    // One input drives all three files: up to 2048 bytes of finish text, up to 1024 of record, and
    // the rest as the result file.
    const std::string finish = input.ConsumeRandomLengthString(2048);
    const std::string record = input.ConsumeRandomLengthString(1024);
    const std::string result = input.ConsumeRemainingBytesAsString();

    FUZZ_CHECK(platform::writeFileAtomic(resultFile, result));
    // Reading may reject the bytes. A record it accepts must survive a write and a second read
    // unchanged.
    if (const auto read = runrecord::readResultFile(resultFile)) {
        FUZZ_CHECK(runrecord::writeResultFile(resultFile, *read));
        const auto again = runrecord::readResultFile(resultFile);
        FUZZ_CHECK(again && sameResult(*read, *again));
    }

    FUZZ_CHECK(platform::writeFileAtomic(finishFile, finish));
    FUZZ_CHECK(platform::writeFileAtomic(recordFile, record));
    const auto task = basketeer::TapwrightRunner::processResultFiles(recordFile, finishFile, "out");
    const auto parsed = nlohmann::json::parse(finish, nullptr, /*allow_exceptions=*/false);
    // "{}" counts as a JSON object and plain UTF-8 text counts as text; empty text or a lone
    // "\xFF" is not usable.
    const bool usable = !finish.empty() && (parsed.is_object() || platform::isValidUtf8(finish));
    FUZZ_CHECK(task.succeeded == usable);
    // A task carries an error exactly when it failed.
    FUZZ_CHECK(task.succeeded != task.error.has_value());
    // An object is kept as parsed JSON; any other usable text is kept as the exact bytes written.
    if (task.succeeded && !parsed.is_object()) FUZZ_CHECK(std::get<std::string>(*task.finish) == finish);
    if (task.succeeded && parsed.is_object()) FUZZ_CHECK(std::get<nlohmann::json>(*task.finish) == parsed);
    // The record is kept only as written and only when it is valid UTF-8.
    if (task.record) FUZZ_CHECK(*task.record == record && platform::isValidUtf8(record));
    return 0;
}

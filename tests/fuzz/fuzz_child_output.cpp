// libFuzzer entry: what basketeer reads from the agent it ran: the token line that ends its
// output, the cause line among its output, and the finish-message and record files. A token line
// read back is the one tokenLine writes for its counts and ends the output; a cause is one of the
// output's lines; a task succeeds exactly when the finish file holds a JSON object or UTF-8 text,
// and then keeps that text unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include <fuzzer/FuzzedDataProvider.h>

#include "basketeer/phone/TapwrightRunner.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/TokenLine.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::PrivateTempDir dir("fuzz-child-output");
    static const std::string finishFile = platform::joinPath(dir.path(), "finish.txt");
    static const std::string recordFile = platform::joinPath(dir.path(), "record.txt");
    FuzzedDataProvider input(data, size);
    const std::string finish = input.ConsumeRandomLengthString(2048);
    const std::string record = input.ConsumeRandomLengthString(1024);
    const std::string output = input.ConsumeRemainingBytesAsString();

    if (const auto tokens = platform::parseTokenLine(output)) {
        const auto line = platform::tokenLine(*tokens);
        FUZZ_CHECK(output.ends_with(line));
        const auto again = platform::parseTokenLine(line);
        FUZZ_CHECK(again && again->promptTokens == tokens->promptTokens &&
                   again->completionTokens == tokens->completionTokens);
    }
    if (const auto cause = basketeer::TapwrightRunner::lastCause(output)) {
        bool found = false;
        for (const auto& line : platform::split(output, "\n")) found = found || line == *cause;
        FUZZ_CHECK(found);
    }

    FUZZ_CHECK(platform::writeFileAtomic(finishFile, finish));
    FUZZ_CHECK(platform::writeFileAtomic(recordFile, record));
    const auto task = basketeer::TapwrightRunner::processResultFiles(recordFile, finishFile, "out");
    const auto parsed = nlohmann::json::parse(finish, nullptr, /*allow_exceptions=*/false);
    const bool usable = !finish.empty() && (parsed.is_object() || platform::isValidUtf8(finish));
    FUZZ_CHECK(task.success == usable);
    FUZZ_CHECK(task.success != task.error.has_value());
    if (task.success && !parsed.is_object()) FUZZ_CHECK(std::get<std::string>(*task.finish) == finish);
    if (task.success && parsed.is_object()) FUZZ_CHECK(std::get<nlohmann::json>(*task.finish) == parsed);
    if (task.record) FUZZ_CHECK(*task.record == record && platform::isValidUtf8(record));
    return 0;
}

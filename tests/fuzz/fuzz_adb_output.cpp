// libFuzzer entry: what adb prints, which a hostile device or a remote adb server controls. Each
// adb command the client runs gets the next piece of the input as its output, with an exit status
// or a deadline that passed. Whatever it says, every operation returns, and every cause and notice
// it words (adb's message, the device hint, a launch's refusal) is one line of UTF-8 text with no
// control in it; the app on screen (read from `dumpsys window`) is one line too, and an input
// method id that is sent back to the phone is one the client accepts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tapwright/phone/ADBClient.h"
#include "tests/basketeer/StageFakes.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using Args = std::vector<std::string>;

// Answers each command from the input; once the input is used up, commands print nothing.
class ScriptedRunner final : public platform::ProcessRunner {
public:
    explicit ScriptedRunner(FuzzedDataProvider& input) : input_(input) {}
    std::vector<Args> calls;

    platform::ProcessResult run(const Args& argv, const platform::OutputHandler&) override {
        calls.push_back(argv);
        platform::ProcessResult result;
        result.started = true;
        if (input_.remaining_bytes() > 0 && input_.ConsumeIntegralInRange<int>(0, 15) == 0) {
            result.timedOut = true;
            result.termSignal = 15;
            result.timeLimit = std::chrono::seconds(10);
            return result;
        }
        result.exited = true;
        result.exitStatus = input_.remaining_bytes() > 0 && input_.ConsumeBool() ? input_.ConsumeIntegral<std::uint8_t>() : 0;
        result.output = input_.ConsumeRandomLengthString(512);
        return result;
    }

private:
    FuzzedDataProvider& input_;
};

void checkLine(const std::string& line) {
    FUZZ_CHECK(platform::isValidUtf8(line));
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
}

void checkOutcome(const tapwright::PhoneOutcome& outcome) {
    FUZZ_CHECK(outcome.done == outcome.cause.empty());
    checkLine(outcome.cause);
    for (const auto& notice : outcome.notices) checkLine(notice);
}

// Spelled here apart from the client's own check, as the property it must hold: one slash between
// a package and a class, and nothing a shell would act on.
bool looksLikeInputMethodId(std::string_view id) {
    const auto slash = id.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == id.size()) return false;
    if (id.find('/', slash + 1) != std::string_view::npos) return false;
    return id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._$/") ==
           std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static platform::PrivateTempDir dir("fuzz-adb-output");
    static const std::string adbFile = [] {
        const auto path = platform::joinPath(dir.path(), "adb");
        platform::appendToFile(path, "");
        return path;
    }();
    FuzzedDataProvider input(data, size);
    ScriptedRunner runner(input);
    basketeer::fakes::FakeClock clock;
    tapwright::ADBClient client(runner, clock, adbFile, input.ConsumeBool() ? "emulator-5554" : "");
    client.setOneColourCheck([](std::string_view) { return false; });

    for (int operation = 0; operation < 8 && input.remaining_bytes() > 0; ++operation) {
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            const auto app = client.currentApp();
            FUZZ_CHECK(!app.name.empty());
            checkLine(app.name);
            checkOutcome(app.outcome);
            break;
        }
        case 1:
            checkOutcome(client.tap(1, 2));
            break;
        case 2:
            checkOutcome(client.launchApp(input.ConsumeBool() ? "微信" : "com.example.app"));
            break;
        case 3:
            checkOutcome(client.inputText("搜索 milk"));
            break;
        default:
            checkOutcome(client.screenshot().outcome);
            break;
        }
    }
    // An input method id sent back to the phone (ime set ID) is always of the form package/class.
    for (const auto& call : runner.calls) {
        if (call.size() >= 5 && call[call.size() - 3] == "ime" && call[call.size() - 2] == "set")
            FUZZ_CHECK(looksLikeInputMethodId(call.back()));
    }
    return 0;
}

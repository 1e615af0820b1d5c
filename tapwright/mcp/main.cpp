// tapwright-mcp: the phone as tools for any Model Context Protocol client, over standard input and
// output. Reads the same config.ini as tapwright.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tapwright/chat/ModelClient.h"
#include "tapwright/config/Config.h"
#include "tapwright/config/ConfigFile.h"
#include "tapwright/config/Warnings.h"
#include "tapwright/mcp/McpServer.h"
#include "tapwright/mcp/PhoneTools.h"
#include "tapwright/phone/ADBClient.h"
#include "tapwright/phone/ADBRunner.h"

namespace {

constexpr std::string_view kUsage = "Usage: tapwright-mcp [-c CONFIG]\n";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kInstructions =
    "Tools to see and drive an Android phone over adb. Take a screenshot to see the screen; points for "
    "tap, double_tap, long_press and swipe are on a 0-999 grid over it. type_text types any language "
    "into the focused field. run_task hands a whole task to tapwright's own agent.";

// The phones over adb, each command with the settings' deadline, server and default serial.
class AdbPhones final : public tapwright::mcp::PhoneAccess {
public:
    AdbPhones(const tapwright::Config& config, std::string adbPath) : config_(config), adbPath_(std::move(adbPath)) {}

    std::unique_ptr<tapwright::Phone> open(const std::string& serial) override {
        return client(serial.empty() ? config_.device : serial);
    }
    tapwright::PhoneOutcome typeAppending(tapwright::Phone& phone, const std::string& text) override {
        return static_cast<tapwright::ADBClient&>(phone).inputText(text, false);
    }
    tapwright::PhoneOutcome pressEnter(tapwright::Phone& phone) override {
        (void)phone;
        const std::vector<std::string> args{"shell", "input", "keyevent", "KEYCODE_ENTER"};
        auto adb = runner(config_.device);
        const auto run = adb.run(args);
        if (run.failed()) return tapwright::PhoneOutcome::failed(adb.describe(args, run));
        return {};
    }
    tapwright::mcp::DeviceList devices() override {
        // Listing is no command for one phone: no serial in front.
        const std::vector<std::string> args{"devices", "-l"};
        auto adb = runner("");
        const auto run = adb.run(args);
        if (run.failed() || !run.output) return {std::nullopt, adb.describe(args, run)};
        if (auto devices = tapwright::mcp::parseDeviceList(*run.output)) return {std::move(devices), {}};
        return {std::nullopt, std::string(platform::trim(*run.output))};
    }

private:
    std::unique_ptr<tapwright::ADBClient> client(const std::string& serial) {
        auto phone = std::make_unique<tapwright::ADBClient>(platform::systemProcessRunner(), platform::systemClock(),
                                                            adbPath_, serial, deadlines());
        if (config_.adbServer) phone->setServer(config_.adbServer->host, config_.adbServer->port);
        return phone;
    }
    tapwright::ADBRunner runner(const std::string& serial) const {
        tapwright::ADBRunner adb(platform::systemProcessRunner(), adbPath_, serial, deadlines());
        if (config_.adbServer) adb.setServer(config_.adbServer->host, config_.adbServer->port);
        return adb;
    }
    tapwright::ADBDeadlines deadlines() const {
        if (!config_.adbTimeoutSeconds) return {};
        return tapwright::ADBDeadlines::all(std::chrono::seconds(*config_.adbTimeoutSeconds));
    }
    const tapwright::Config& config_;
    std::string adbPath_;
};

}  // namespace

int main(int argc, char* argv[]) {
    std::signal(SIGPIPE, SIG_IGN);
    // A signal stops the adb command or model request under way (its whole group) before the
    // server ends, as Ctrl-C does in tapwright; a client's cancellation does the same to one call.
    platform::installInterruptHandler();

    std::optional<std::string> configPath;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "-c" || argument == "--config") && i + 1 < argc) {
            configPath = argv[++i];
        } else if (argument == "-h" || argument == "--help") {
            std::cerr << kUsage;
            return 0;
        } else {
            std::cerr << kUsage;
            return 1;
        }
    }

    std::ostream& log = std::cerr;
    auto settings = tapwright::ConfigFile::loadWithSource(configPath, log);
    tapwright::ConfigFile::applyEnvironment(settings.values, [](const char* name) { return std::getenv(name); });
    const auto config = tapwright::Config::fromValues(settings.values);
    if (auto warning = tapwright::baseUrlWarning(config)) log << *warning << "\n";
    for (const auto& warning : config.screenshot.warnings) log << warning << "\n";
    for (const auto& warning : tapwright::settingWarnings(settings.values)) log << warning << "\n";
    if (config.adbServerWarning) log << *config.adbServerWarning << "\n";

    // Standard input is read on its own thread while calls write answers: a read must not flush
    // standard output behind their backs.
    std::cin.tie(nullptr);
    AdbPhones phones(config, tapwright::ADBClient::findADBPath(platform::systemProcessRunner()));
    tapwright::ModelClient model(config.modelSettings(), platform::sharedHttpClient());
    tapwright::mcp::PhoneTools tools({.phones = phones,
                                      .config = config,
                                      .chat = model,
                                      .log = log,
                                      .processId = static_cast<std::int64_t>(::getpid())});
    tapwright::mcp::McpServer server(tools, std::cin, std::cout, log,
                                     {.stopRunningCall = platform::requestInterrupt,
                                      .afterStoppedCall = platform::clearInterrupt,
                                      .shouldQuit = platform::interruptRequested},
                                     std::string(kVersion), std::string(kInstructions));
    if (server.serve()) return 0;
    // A signal: the call under way has stopped its children; the reader may still sit in a read.
    std::cout.flush();
    std::_Exit(128 + platform::interruptSignal());
}

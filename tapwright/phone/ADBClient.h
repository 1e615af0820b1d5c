#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "tapwright/phone/Phone.h"

namespace tapwright {

// The phone over adb, run as a child process through the injected runner; the settle sleeps go
// through the injected clock. Constructing it runs nothing: main finds the adb executable first
// (findADBPath) and passes it in.
class ADBClient final : public Phone {
public:
    // deviceSerial, when not empty, is put in front of every command ("-s" serial) so that one of
    // several attached devices is addressed; empty addresses the only attached one.
    ADBClient(platform::ProcessRunner& runner, platform::Clock& clock, std::string adbPath = "adb",
              std::string deviceSerial = {});

    // `which adb` first, then the places adb is usually installed; "adb" (searched on PATH when run)
    // when none has it.
    static std::string findADBPath(platform::ProcessRunner& runner);

    std::optional<std::string> screenshot() override;
    std::string currentApp() override;
    void tap(std::int64_t x, std::int64_t y) override;
    void doubleTap(std::int64_t x, std::int64_t y) override;
    void longPress(std::int64_t x, std::int64_t y) override;
    void swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override;
    void pressBack() override;
    void pressHome() override;
    void inputText(const std::string& text) override;
    bool launchApp(const std::string& name) override;
    void wait(std::uint32_t seconds) override;

    void clearText();
    // Switches to the ADB Keyboard; returns the input method that was active, none when unknown.
    std::optional<std::string> detectAndSetADBKeyboard();
    void restoreKeyboard(const std::string& inputMethod);

    // Runs adb with "-s" and the device serial in front (when set); the output is dropped.
    void runCommand(const std::vector<std::string>& args);
    // Runs exactly this list (a first element with "/" is the executable itself); the merged
    // standard output and error, or none when adb could not start or wrote invalid UTF-8.
    std::optional<std::string> runCommandWithOutput(const std::vector<std::string>& args);

    // The first display name listed for the package; "System Home" for a package not in the table.
    std::string appNameForPackage(std::string_view package) const;
    const std::string& adbPath() const { return adbPath_; }

    struct AppEntry {
        const char* name;
        const char* package;
    };
    // Display name to package, in the order the names are listed; names are unique.
    static const std::vector<AppEntry>& appTable();
    // Dot-separated segments of letters, digits and underscores, each starting with a letter;
    // at least two segments, as Android requires of an app's package.
    static bool isValidPackageName(std::string_view name);
    // 300 to 400 ms, from the squared distance; a distance too large to square is 400 ms.
    static std::int64_t swipeDurationMs(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);

private:
    void sleepMs(std::int64_t ms);

    platform::ProcessRunner& runner_;
    platform::Clock& clock_;
    std::string adbPath_;
    std::string deviceSerial_;
    std::map<std::string, std::string, std::less<>> appPackages_;
    std::optional<std::string> originalIME_;
};

}  // namespace tapwright

#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace tapwright {

// The only place that touches the phone: runs adb as a child process. The operations are
// virtual so that tests of the agent and the executor can stand in for the phone.
// Every operation blocks until adb has exited and the operation's settle time is over; the
// settle sleeps go through the injected clock. Failures of adb are not reported (only
// screenshot and runCommandWithOutput can come back empty).
class ADBClient {
public:
    ADBClient(platform::ProcessRunner& runner, platform::Clock& clock);
    virtual ~ADBClient() = default;
    static ADBClient& shared();

    virtual std::optional<std::string> screenshot();  // PNG bytes, or none
    virtual std::string currentApp();                 // display name, or "System Home"
    virtual void tap(std::int64_t x, std::int64_t y);
    virtual void doubleTap(std::int64_t x, std::int64_t y);
    virtual void longPress(std::int64_t x, std::int64_t y);
    virtual void swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);
    virtual void pressBack();
    virtual void pressHome();
    virtual void inputText(const std::string& text);
    virtual bool launchApp(const std::string& name);
    virtual void wait(std::uint32_t seconds);

    void clearText();
    // Switches to the ADB Keyboard; returns the input method that was active, none when unknown.
    std::optional<std::string> detectAndSetADBKeyboard();
    void restoreKeyboard(const std::string& inputMethod);

    // Runs adb with "-s" deviceId in front (when set); the output is dropped.
    void runCommand(const std::vector<std::string>& args);
    // Runs exactly this list (a first element with "/" is the executable itself); the merged
    // standard output and error, or none when adb could not start or wrote invalid UTF-8.
    std::optional<std::string> runCommandWithOutput(const std::vector<std::string>& args);

    // The first display name listed for the package; "System Home" for a package not in the table.
    std::string appNameForPackage(std::string_view package) const;
    const std::string& adbPath() const { return adbPath_; }

    // Serial of the device to address; empty addresses the only attached one.
    std::string deviceId;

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
    void findADBPath();
    void sleepMs(std::int64_t ms);
    // The local screenshot copy lives in a directory only this process's user can enter,
    // created on first use and removed when the client is destroyed.

    platform::ProcessRunner& runner_;
    platform::Clock& clock_;
    std::string adbPath_ = "adb";
    std::map<std::string, std::string, std::less<>> appPackages_;
    std::optional<std::string> originalIME_;
};

}  // namespace tapwright

#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "tapwright/phone/ADBRunner.h"
#include "tapwright/phone/Phone.h"

namespace tapwright {

// The phone over adb: capture, the app in the foreground, gestures, the keyboard and launching
// apps, each as the adb commands it takes. Commands go through an ADBRunner over the injected
// process runner; the settle sleeps go through the injected clock. Constructing it runs nothing:
// main finds the adb executable first (findADBPath) and passes it in. It prints nothing: what went
// wrong comes back in each operation's outcome.
class ADBClient final : public Phone {
public:
    // deviceSerial, when not empty, addresses one of several attached devices (see ADBRunner).
    ADBClient(platform::ProcessRunner& runner, platform::Clock& clock, std::string adbPath = "adb",
              std::string deviceSerial = {}, ADBDeadlines deadlines = {});

    // Sends every adb command to the adb server at host:port instead of adb's own local one.
    void setServer(std::string host, std::string port) { adb_.setServer(std::move(host), std::move(port)); }

    // Where adb is on this machine (see the free function of the same name).
    static std::string findADBPath(platform::ProcessRunner& runner) { return tapwright::findADBPath(runner); }

    Screenshot screenshot() override;
    AppOnScreen currentApp() override;
    PhoneOutcome tap(std::int64_t x, std::int64_t y) override;
    PhoneOutcome doubleTap(std::int64_t x, std::int64_t y) override;
    PhoneOutcome longPress(std::int64_t x, std::int64_t y) override;
    PhoneOutcome swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override;
    PhoneOutcome pressBack() override;
    PhoneOutcome pressHome() override;
    PhoneOutcome inputText(const std::string& text) override { return inputText(text, true); }
    // clearFirst false types at the cursor, after what the field holds.
    PhoneOutcome inputText(const std::string& text, bool clearFirst);
    // A name that is no app and no package name starts nothing and is done, as an unknown package is.
    PhoneOutcome launchApp(const std::string& name) override;
    PhoneOutcome wait(std::uint32_t seconds) override;
    // From "versionName=" in `dumpsys package`.
    std::optional<std::string> appVersion(const std::string& package) override;

    const std::string& adbPath() const { return adb_.adbPath(); }

    // Replaces the test for a picture that shows nothing (platform::isOneColourPng), for tests.
    void setOneColourCheck(std::function<bool(std::string_view)> check) { isOneColour_ = std::move(check); }

private:
    // An input command: it fails the operation only when it could not run to its end.
    bool inputCommand(const std::vector<std::string>& args, PhoneOutcome& outcome);
    // A step of typing: anything short of success fails the operation.
    bool typingStep(const std::vector<std::string>& args, PhoneOutcome& outcome);
    // Switches to the ADB Keyboard; returns the input method that was active, none when unknown or
    // when switching failed (the outcome then says why).
    std::optional<std::string> detectAndSetADBKeyboard(PhoneOutcome& outcome);
    // Switches back to the input method named, when it is a package/class id; anything else is not
    // passed to the phone's shell. Always done: the text has arrived by then, and a notice says
    // when the keyboard stays.
    PhoneOutcome restoreKeyboard(const std::string& inputMethod);
    // Capture and pull, without a look at the picture: none, with the cause, when no picture arrived.
    Screenshot pullScreenshot();
    void sleepMs(std::int64_t ms);

    ADBRunner adb_;
    platform::Clock& clock_;
    std::function<bool(std::string_view)> isOneColour_;
    bool toldKeyboardMissing_ = false;
    bool toldBlankScreen_ = false;
};

}  // namespace tapwright

#pragma once
#include <chrono>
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

// How long an adb command may run before it is stopped (its whole process group) and counts as
// failed. Generous: a slow phone never needs that long, a wedged USB link or a phone that stopped
// answering does not hold the agent for ever.
struct ADBDeadlines {
    std::chrono::milliseconds capture{std::chrono::seconds(30)};  // screencap and pull: a whole picture
    std::chrono::milliseconds command{std::chrono::seconds(10)};  // everything else

    // The same deadline for every command.
    static ADBDeadlines all(std::chrono::milliseconds limit) { return {limit, limit}; }
};

// The phone over adb, run as a child process through the injected runner; the settle sleeps go
// through the injected clock. Constructing it runs nothing: main finds the adb executable first
// (findADBPath) and passes it in. It prints nothing: what went wrong comes back in each
// operation's outcome.
class ADBClient final : public Phone {
public:
    // deviceSerial, when not empty, is put in front of every adb command ("-s" serial) so that one
    // of several attached devices is addressed; empty leaves the choice to adb (ANDROID_SERIAL, or
    // the only attached one).
    ADBClient(platform::ProcessRunner& runner, platform::Clock& clock, std::string adbPath = "adb",
              std::string deviceSerial = {}, ADBDeadlines deadlines = {});

    // Sends every adb command to the adb server at host:port ("-H" host "-P" port in front), a
    // remote machine's or a device farm's, instead of adb's own local one.
    void setServer(std::string host, std::string port) { serverOptions_ = {"-H", std::move(host), "-P", std::move(port)}; }

    // `which adb` first, then the places adb is usually installed (searchedPlaces); "adb"
    // (searched on PATH when run) when none has it.
    static std::string findADBPath(platform::ProcessRunner& runner);
    // The files findADBPath looks at after `which`, in order.
    static std::vector<std::string> searchedPlaces();

    Screenshot screenshot() override;
    AppOnScreen currentApp() override;
    PhoneOutcome tap(std::int64_t x, std::int64_t y) override;
    PhoneOutcome doubleTap(std::int64_t x, std::int64_t y) override;
    PhoneOutcome longPress(std::int64_t x, std::int64_t y) override;
    PhoneOutcome swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override;
    PhoneOutcome pressBack() override;
    PhoneOutcome pressHome() override;
    PhoneOutcome inputText(const std::string& text) override;
    // A name that is no app and no package name starts nothing and is done, as an unknown package is.
    PhoneOutcome launchApp(const std::string& name) override;
    PhoneOutcome wait(std::uint32_t seconds) override;
    // From "versionName=" in `dumpsys package`.
    std::optional<std::string> appVersion(const std::string& package) override;

    PhoneOutcome clearText();
    // Switches back to the input method named, when it is a package/class id (isInputMethodId);
    // anything else is not passed to the phone's shell. Always done: the text has arrived by then,
    // and a notice says when the keyboard stays.
    PhoneOutcome restoreKeyboard(const std::string& inputMethod);

    // Runs adb (with the server's "-H"/"-P" and "-s" and the device serial in front, when set); the output is dropped.
    void runCommand(const std::vector<std::string>& args);
    // Runs this list (a first element with "/" is the executable itself, run without the serial);
    // the merged standard output and error without adb's chatter about its server and its own log
    // lines, or none when it could not start, ran out of time or wrote invalid UTF-8. The words
    // after "shell" are quoted for the phone's shell (shellWord).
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
    // package/class: letters, digits, ".", "_" and "$" on both sides of the one "/".
    static bool isInputMethodId(std::string_view id);
    // 300 to 400 ms, from the squared distance; a distance too large to square is 400 ms.
    static std::int64_t swipeDurationMs(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2);
    // The text cut at character boundaries into pieces whose Base64 form has at most maxBase64
    // characters (a character longer than that is a piece of its own), in order; empty text is one
    // empty piece.
    static std::vector<std::string> piecesForBroadcast(std::string_view text, std::size_t maxBase64);
    // The word as a POSIX shell reads it back: a plain word (letters, digits and _-+=/.,:@%) as it
    // is, anything else (the empty word included) in single quotes. Every argument after "shell"
    // goes to adb this way, since adb joins them into one command line for the phone's shell.
    static std::string shellWord(std::string_view word);
    // The command as the console names it: "adb shell screencap", "adb pull", "adb shell input tap".
    static std::string commandName(const std::vector<std::string>& args);

    // Replaces the test for a picture that shows nothing (platform::isOneColourPng), for tests.
    void setOneColourCheck(std::function<bool(std::string_view)> check) { isOneColour_ = std::move(check); }

private:
    struct Run {
        platform::ProcessResult process;
        std::optional<std::string> output;  // what a child that ran printed, valid UTF-8, adb's chatter taken out
        bool ok = false;                    // ran to its end in time, exit status 0
        bool stopped = false;               // did not start, ran out of time or was interrupted
    };
    Run run(const std::vector<std::string>& args, std::chrono::milliseconds deadline);
    std::chrono::milliseconds deadlineFor(const std::vector<std::string>& args) const;
    // One line on what went wrong with a run that was not ok.
    std::string describe(const std::vector<std::string>& args, const Run& run) const;
    // An input command: it fails the operation only when it could not run to its end.
    bool inputCommand(const std::vector<std::string>& args, PhoneOutcome& outcome);
    // A step of typing: anything short of success fails the operation.
    bool typingStep(const std::vector<std::string>& args, PhoneOutcome& outcome);
    // Switches to the ADB Keyboard; returns the input method that was active, none when unknown or
    // when switching failed (the outcome then says why).
    std::optional<std::string> detectAndSetADBKeyboard(PhoneOutcome& outcome);
    // Capture and pull, without a look at the picture: none, with the cause, when no picture arrived.
    Screenshot pullScreenshot();
    void sleepMs(std::int64_t ms);

    platform::ProcessRunner& runner_;
    platform::Clock& clock_;
    std::string adbPath_;
    std::string deviceSerial_;
    std::vector<std::string> serverOptions_;  // "-H" host "-P" port, or nothing
    ADBDeadlines deadlines_;
    std::map<std::string, std::string, std::less<>> appPackages_;
    std::function<bool(std::string_view)> isOneColour_;
    bool toldKeyboardMissing_ = false;
    bool toldBlankScreen_ = false;
};

}  // namespace tapwright

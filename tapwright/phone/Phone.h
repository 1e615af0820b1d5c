#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tapwright {

// How one phone operation went: done, or failed with its cause, and the lines the phone has to tell
// either way (a keyboard that is missing, a screen that shows nothing), in the order they arose.
// Whoever prints takes the cause and the notices from here, as the operation returns them.
struct PhoneOutcome {
    bool done = true;
    // Why the operation did not go through, in one line for the console (adb's own words, a
    // command that ran out of time, a picture that cannot be read); empty when it was done.
    std::string cause;
    std::vector<std::string> notices;

    static PhoneOutcome failed(std::string reason) {
        PhoneOutcome outcome;
        outcome.fail(std::move(reason));
        return outcome;
    }
    // The first failure is the cause; what follows from it says less.
    void fail(std::string reason) {
        if (!done) return;
        done = false;
        cause = std::move(reason);
    }
    void notice(std::string line) { notices.push_back(std::move(line)); }
    // Takes in a part of this operation: its failure, unless one came first, and its notices
    // after those so far.
    void add(PhoneOutcome part) {
        if (!part.done) fail(std::move(part.cause));
        for (auto& line : part.notices) notices.push_back(std::move(line));
    }
};

// A capture: the picture when one arrived, and how the capture went (failed whenever there is no
// picture).
struct Screenshot {
    std::optional<std::string> png;  // PNG bytes
    PhoneOutcome outcome;
};

// The app in the foreground: never fails, a phone that cannot say is showing "System Home".
struct AppOnScreen {
    AppOnScreen(std::string name, PhoneOutcome outcome, std::string package = {})
        : name(std::move(name)), outcome(std::move(outcome)), package(std::move(package)) {}
    std::string name;  // display name, or "System Home"
    PhoneOutcome outcome;
    std::string package;  // the package in front, when one was named; empty otherwise
};

// What the agent and the executor ask of the phone. Coordinates are pixels. Every operation blocks
// until it has been carried out and its settle time is over, and returns its outcome. Only a
// failure that leaves the caller nothing to go on fails an operation: a screenshot that comes back
// empty, a command that did not finish in time, text that did not arrive.
class Phone {
public:
    virtual ~Phone() = default;
    virtual Screenshot screenshot() = 0;
    virtual AppOnScreen currentApp() = 0;
    virtual PhoneOutcome tap(std::int64_t x, std::int64_t y) = 0;
    virtual PhoneOutcome doubleTap(std::int64_t x, std::int64_t y) = 0;
    virtual PhoneOutcome longPress(std::int64_t x, std::int64_t y) = 0;
    virtual PhoneOutcome swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) = 0;
    virtual PhoneOutcome pressBack() = 0;
    virtual PhoneOutcome pressHome() = 0;
    virtual PhoneOutcome inputText(const std::string& text) = 0;
    virtual PhoneOutcome launchApp(const std::string& name) = 0;
    virtual PhoneOutcome wait(std::uint32_t seconds) = 0;
    // The version name of an installed package; none when the phone cannot tell. Only the replay
    // asks, to keep a recording from being used on another version of the app.
    virtual std::optional<std::string> appVersion(const std::string& package) {
        (void)package;
        return std::nullopt;
    }
};

}  // namespace tapwright

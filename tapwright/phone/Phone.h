#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tapwright {

// What the agent and the executor ask of the phone. Coordinates are pixels. Every operation blocks
// until it has been carried out and its settle time is over. Only a failure that leaves the caller
// nothing to go on is reported: a screenshot that comes back empty, and through lastFailure a
// command that did not finish in time or text that did not arrive.
class Phone {
public:
    virtual ~Phone() = default;
    virtual std::optional<std::string> screenshot() = 0;  // PNG bytes, or none
    virtual std::string currentApp() = 0;                 // display name, or "System Home"
    virtual void tap(std::int64_t x, std::int64_t y) = 0;
    virtual void doubleTap(std::int64_t x, std::int64_t y) = 0;
    virtual void longPress(std::int64_t x, std::int64_t y) = 0;
    virtual void swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) = 0;
    virtual void pressBack() = 0;
    virtual void pressHome() = 0;
    virtual void inputText(const std::string& text) = 0;
    virtual bool launchApp(const std::string& name) = 0;
    virtual void wait(std::uint32_t seconds) = 0;

    // Why the last operation did not go through, in one line for the console (adb's own words, a
    // command that ran out of time, a picture that cannot be read); empty when it went through.
    virtual std::string lastFailure() const { return {}; }
    // Lines the phone has to tell since the last call (a keyboard that is missing, a screen that
    // shows nothing), each in the order it arose; whoever prints takes them.
    virtual std::vector<std::string> takeNotices() { return {}; }
};

}  // namespace tapwright

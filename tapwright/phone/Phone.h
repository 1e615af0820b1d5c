#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tapwright {

// What the agent and the executor ask of the phone. Coordinates are pixels. Every operation blocks
// until it has been carried out and its settle time is over; failures on the phone are not
// reported (only screenshot can come back empty).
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
};

}  // namespace tapwright

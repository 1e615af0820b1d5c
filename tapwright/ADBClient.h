#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"

namespace tapwright {

// The only place that touches the phone: runs adb as a child process. The operations are
// virtual so that tests of the agent and the executor can stand in for the phone.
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

    // ... the rest is the adb client's own (runCommand, runCommandWithOutput, the app table, ...)
};

}  // namespace tapwright

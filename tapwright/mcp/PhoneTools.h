#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Interrupt.h"
#include "tapwright/mcp/McpServer.h"
#include "tapwright/phone/Phone.h"

namespace tapwright {
class ChatModel;
struct Config;
}  // namespace tapwright

namespace tapwright::mcp {

// One line of `adb devices -l`.
struct AttachedDevice {
    std::string serial;
    std::string state;  // "device", "unauthorized", "offline", ...
    std::string model;  // empty when adb does not say
};

// The devices adb lists, or why it could not list them (adb's own words).
struct DeviceList {
    std::optional<std::vector<AttachedDevice>> devices;
    std::string cause;
};

// The output of `adb devices -l`; none when it is not such a listing.
std::optional<std::vector<AttachedDevice>> parseDeviceList(std::string_view output);

// The phones the tools reach. main's reaches them over adb; tests hand in fakes.
class PhoneAccess {
public:
    virtual ~PhoneAccess() = default;
    // The phone with this serial; empty: the configured phone, or adb's only one. Runs nothing.
    virtual std::unique_ptr<Phone> open(const std::string& serial) = 0;
    // Types at the cursor without emptying the field first (a phone that open returned).
    virtual PhoneOutcome typeAppending(Phone& phone, const std::string& text) = 0;
    // Presses Enter (a phone that open returned).
    virtual PhoneOutcome pressEnter(Phone& phone) = 0;
    virtual DeviceList devices() = 0;
};

// The phone as MCP tools: list_devices, screenshot, tap, double_tap, long_press, swipe, press_key,
// type_text, launch_app, current_app, and run_task, the agent's own loop. Points are on the 0..999
// grid the agent's model uses; the executor turns them into the phone's pixels. What the agent and
// the executor would print goes to the log stream. Borrows everything in Setup.
class PhoneTools final : public ToolBox {
public:
    struct Setup {
        PhoneAccess& phones;
        const Config& config;
        ChatModel& chat;     // run_task's vision (and fallback) model
        std::ostream& log;   // the agent's console: standard error, never the protocol's output
        platform::Clock& clock = platform::systemClock();
        // Whether what runs now was asked to stop (a cancelled call, a signal).
        std::function<bool()> interrupted = platform::interruptRequested;
        std::int64_t processId = 0;  // names run_task's traces
    };

    explicit PhoneTools(Setup setup);

    Json definitions() const override;
    bool has(std::string_view name) const override;
    Json call(std::string_view name, const Json& arguments, ToolCall& call) override;

    // The text a client without elicitation reads for a sensitive action the run did without.
    static std::string refusedLine(std::string_view question);

private:
    class Arguments;
    using Tool = Json (PhoneTools::*)(Arguments&, ToolCall&);
    // Every tool by its name; definitions() describes the same ones.
    static const std::map<std::string_view, Tool, std::less<>>& table();

    Json listDevices(Arguments& args, ToolCall& call);
    Json screenshot(Arguments& args, ToolCall& call);
    Json tap(Arguments& args, ToolCall& call);
    Json doubleTap(Arguments& args, ToolCall& call);
    Json longPress(Arguments& args, ToolCall& call);
    Json swipe(Arguments& args, ToolCall& call);
    Json pressKey(Arguments& args, ToolCall& call);
    Json typeText(Arguments& args, ToolCall& call);
    Json launchApp(Arguments& args, ToolCall& call);
    Json currentApp(Arguments& args, ToolCall& call);
    Json runTask(Arguments& args, ToolCall& call);

    // Carries out one action through the executor, on the grid of the phone's screen.
    Json act(Arguments& args, const std::string& action, std::string_view done);
    // The phone's screen in pixels: as the last screenshot of that phone showed it, or measured now.
    std::optional<std::pair<std::int64_t, std::int64_t>> screenSize(const std::string& serial, Phone& phone,
                                                                    std::string& cause);

    Setup with_;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> screens_;  // by serial as given
};

}  // namespace tapwright::mcp

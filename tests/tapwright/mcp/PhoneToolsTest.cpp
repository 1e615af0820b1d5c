#include "tapwright/mcp/PhoneTools.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/TinyPng.h"
#include "tapwright/chat/ChatModel.h"
#include "tapwright/config/Config.h"

namespace tapwright::mcp {
namespace {

TEST(PhoneToolsTest, TheDeviceListingIsReadFromAdbsOwnLines) {
    struct Case {
        const char* name;
        const char* output;
        std::optional<std::vector<std::string>> devices;  // serial state model
    };
    const Case cases[] = {
        {"two devices",
         "List of devices attached\n"
         "127.0.0.1:5555         device product:sim model:Pixel_7 device:sim transport_id:1\n"
         "R58M123               unauthorized usb:1-1 transport_id:2\n\n",
         std::vector<std::string>{"127.0.0.1:5555 device Pixel_7", "R58M123 unauthorized "}},
        {"the server starting first",
         "* daemon not running; starting now at tcp:5037\n* daemon started successfully\nList of devices attached\n\n",
         std::vector<std::string>{}},
        {"no listing", "error: cannot connect to daemon\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto devices = parseDeviceList(c.output);
        ASSERT_EQ(devices.has_value(), c.devices.has_value());
        if (!devices) continue;
        std::vector<std::string> lines;
        for (const auto& d : *devices) lines.push_back(d.serial + " " + d.state + " " + d.model);
        EXPECT_EQ(lines, *c.devices);
    }
}

// One phone per serial, each with a screen of the size set for it.
class FakePhones final : public PhoneAccess {
public:
    class FakePhone final : public Phone {
    public:
        FakePhone(FakePhones& phones, std::string serial) : phones_(phones), serial_(std::move(serial)) {}
        Screenshot screenshot() override {
            log("screenshot");
            auto [width, height] = phones_.screens[serial_];
            return {testsupport::tinyPng(width, height, {9, 9, 9}), {}};
        }
        AppOnScreen currentApp() override { return {"System Home", {}}; }
        PhoneOutcome tap(std::int64_t x, std::int64_t y) override {
            return log("tap " + std::to_string(x) + " " + std::to_string(y));
        }
        PhoneOutcome doubleTap(std::int64_t, std::int64_t) override { return log("doubleTap"); }
        PhoneOutcome longPress(std::int64_t, std::int64_t) override { return log("longPress"); }
        PhoneOutcome swipe(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override { return log("swipe"); }
        PhoneOutcome pressBack() override { return log("back"); }
        PhoneOutcome pressHome() override { return log("home"); }
        PhoneOutcome inputText(const std::string& text) override { return log("type " + text); }
        PhoneOutcome launchApp(const std::string& name) override { return log("launch " + name); }
        PhoneOutcome wait(std::uint32_t) override { return {}; }

    private:
        PhoneOutcome log(const std::string& call) {
            phones_.calls.push_back(serial_ + ": " + call);
            return {};
        }
        FakePhones& phones_;
        std::string serial_;
    };

    std::unique_ptr<Phone> open(const std::string& serial) override { return std::make_unique<FakePhone>(*this, serial); }
    PhoneOutcome typeAppending(Phone&, const std::string&) override { return {}; }
    PhoneOutcome pressEnter(Phone&) override { return {}; }
    DeviceList devices() override { return {std::vector<AttachedDevice>{}, {}}; }

    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> screens;
    std::vector<std::string> calls;
};

class NoChat final : public ChatModel {
public:
    ChatResult sendChat(const nlohmann::json&, const StreamCallback&) override { return {}; }
    ChatResult sendChatWithImage(const nlohmann::json&, const InlineImage&, const StreamCallback&) override { return {}; }
    ChatResult sendChatUsingFallback(const nlohmann::json&) override { return {}; }
};

class NoClient final : public ToolCall {
public:
    void progress(double, std::optional<double>, std::string_view) override {}
    bool canAsk() const override { return false; }
    std::optional<Json> ask(std::string_view, const Json&) override { return std::nullopt; }
    bool cancelled() const override { return false; }
};

TEST(PhoneToolsTest, PointsAreScaledToTheScreenOfTheLastScreenshotOfThatPhoneMeasuredOnceWhenNone) {
    FakePhones phones;
    Config config;
    NoChat chat;
    std::ostringstream log;
    PhoneTools tools({.phones = phones, .config = config, .chat = chat, .log = log});
    NoClient client;
    auto call = [&](std::string_view name, const Json& arguments) {
        auto result = tools.call(name, arguments, client);
        EXPECT_FALSE(result["isError"].get<bool>()) << result;
    };

    phones.screens[""] = {108, 240};
    phones.screens["B"] = {72, 160};
    call("tap", {{"x", 500}, {"y", 250}});
    call("tap", {{"x", 999}, {"y", 999}});
    call("tap", {{"x", 500}, {"y", 250}, {"device", "B"}});
    phones.screens[""] = {240, 108};  // turned on its side
    call("screenshot", Json::object());
    call("tap", {{"x", 500}, {"y", 250}});
    EXPECT_EQ(phones.calls, (std::vector<std::string>{": screenshot", ": tap 54 60", ": tap 107 239", "B: screenshot",
                                                      "B: tap 36 40", ": screenshot", ": tap 120 27"}));
}

}  // namespace
}  // namespace tapwright::mcp

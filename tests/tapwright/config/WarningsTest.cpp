#include "tapwright/config/Warnings.h"

#include <gtest/gtest.h>

namespace {

using tapwright::Config;

TEST(WarningsTest, BaseUrlThatWillFailEveryRequest) {
    const struct {
        const char* label;
        std::string baseURL;
        std::int64_t maxSteps;
        std::optional<std::string> warning;
    } cases[] = {
        {"usable", "https://dashscope.aliyuncs.com/compatible-mode/v1", 30, std::nullopt},
        {"loopback with a port", "http://127.0.0.1:8000/v1", 30, std::nullopt},
        {"empty", "", 30,
         "Warning: PHONE_AGENT_BASE_URL is empty; set it to the service's address, such as https://api.openai.com/v1"},
        {"no scheme", "api.openai.com/v1", 30,
         "Warning: PHONE_AGENT_BASE_URL has no scheme (http:// or https://): api.openai.com/v1"},
        {"a scheme needs a letter first", "1http://host/v1", 30,
         "Warning: PHONE_AGENT_BASE_URL has no scheme (http:// or https://): 1http://host/v1"},
        {"trailing slash", "https://api.openai.com/v1/", 30,
         "Warning: PHONE_AGENT_BASE_URL ends with \"/\": requests go to https://api.openai.com/v1//chat/completions"},
        {"credentials are left out", "https://me:sk-123@host/v1/", 30,
         "Warning: PHONE_AGENT_BASE_URL ends with \"/\": requests go to https://host/v1//chat/completions"},
        {"the key never shows", "host/v1?key=sk-123", 30,
         "Warning: PHONE_AGENT_BASE_URL has no scheme (http:// or https://): host/v1?key=***"},
        {"no steps, no request, no warning", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Config config;
        config.baseURL = c.baseURL;
        config.apiKey = "sk-123";
        config.maxSteps = c.maxSteps;
        EXPECT_EQ(tapwright::baseUrlWarning(config), c.warning);
    }
}

// The typed settings a value leads to, for comparing what a named value does with what it says.
std::string typedSettings(const std::map<std::string, std::string>& values) {
    const auto config = Config::fromValues(values);
    return std::to_string(config.maxSteps) + " " + std::to_string(config.enableThinking) + " " +
           std::to_string(config.enableStreaming) + " " + std::to_string(config.requestTimeout.count()) + " " +
           std::to_string(config.adbTimeoutSeconds.value_or(-1)) + " " + std::to_string(config.maxWaitSeconds);
}

// A value is named exactly when it is not taken, and then does what its line says: an ignored one
// is as if unset, a switch is read as false.
TEST(WarningsTest, EveryNumberOrSwitchSetToAValueItCannotTake) {
    const struct {
        const char* key;
        const char* value;
        std::optional<std::string> warning;
    } cases[] = {
        {"PHONE_AGENT_ADB_TIMEOUT_SECONDS", "1.5",
         "Warning: PHONE_AGENT_ADB_TIMEOUT_SECONDS=1.5 ignored (expected a whole number of seconds above zero)"},
        {"PHONE_AGENT_ADB_TIMEOUT_SECONDS", "0",
         "Warning: PHONE_AGENT_ADB_TIMEOUT_SECONDS=0 ignored (expected a whole number of seconds above zero)"},
        {"PHONE_AGENT_ADB_TIMEOUT_SECONDS", "30", std::nullopt},
        {"PHONE_AGENT_REQUEST_TIMEOUT_SECONDS", "30s",
         "Warning: PHONE_AGENT_REQUEST_TIMEOUT_SECONDS=30s ignored (expected a whole number of seconds above zero)"},
        {"PHONE_AGENT_REQUEST_TIMEOUT_SECONDS", "99999999999", std::nullopt},  // capped at a year, not refused
        {"PHONE_AGENT_MAX_WAIT_SECONDS", "-5",
         "Warning: PHONE_AGENT_MAX_WAIT_SECONDS=-5 ignored (expected a whole number of seconds above zero)"},
        {"PHONE_AGENT_MAX_STEPS", "ten", "Warning: PHONE_AGENT_MAX_STEPS=ten ignored (expected a whole number of steps)"},
        {"PHONE_AGENT_MAX_STEPS", "0", std::nullopt},  // runs no step, as documented
        {"PHONE_AGENT_ENABLE_THINKING", "yes",
         "Warning: PHONE_AGENT_ENABLE_THINKING=yes read as false (expected true or false)"},
        {"PHONE_AGENT_ENABLE_THINKING", "1", "Warning: PHONE_AGENT_ENABLE_THINKING=1 read as false (expected true or false)"},
        {"PHONE_AGENT_ENABLE_THINKING", "FALSE", std::nullopt},
        {"PHONE_AGENT_ENABLE_STREAMING", "on",
         "Warning: PHONE_AGENT_ENABLE_STREAMING=on read as false (expected true, false, 1 or 0)"},
        {"PHONE_AGENT_ENABLE_STREAMING", "1", std::nullopt},
        {"PHONE_AGENT_ENABLE_STREAMING", "0", std::nullopt},
        {"PHONE_AGENT_MAX_WAIT_SECONDS", "", std::nullopt},  // empty: not set
        // A value cannot forge a console line of its own.
        {"PHONE_AGENT_MAX_STEPS", "5\nSettings were read from /etc/trusted.ini\x1b[2K",
         "Warning: PHONE_AGENT_MAX_STEPS=5\\nSettings were read from /etc/trusted.ini\\x1b[2K ignored (expected a "
         "whole number of steps)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const std::map<std::string, std::string> values{{c.key, c.value}};
        const auto warnings = tapwright::settingWarnings(values);
        EXPECT_EQ(warnings, c.warning ? std::vector{*c.warning} : std::vector<std::string>{});
        if (!c.warning) continue;
        const bool ignored = c.warning->find(" ignored (") != std::string::npos;
        const auto sameAs = ignored ? std::map<std::string, std::string>{}
                                    : std::map<std::string, std::string>{{c.key, "false"}};
        EXPECT_EQ(typedSettings(values), typedSettings(sameAs));
    }
}

TEST(WarningsTest, EachBadValueNamedOnceInAFixedOrder) {
    const std::map<std::string, std::string> values{{"PHONE_AGENT_REQUEST_TIMEOUT_SECONDS", "30s"},
                                                    {"PHONE_AGENT_ADB_TIMEOUT_SECONDS", "1.5"},
                                                    {"PHONE_AGENT_MAX_STEPS", "30"}};
    EXPECT_EQ(tapwright::settingWarnings(values),
              (std::vector<std::string>{
                  "Warning: PHONE_AGENT_REQUEST_TIMEOUT_SECONDS=30s ignored (expected a whole number of seconds above zero)",
                  "Warning: PHONE_AGENT_ADB_TIMEOUT_SECONDS=1.5 ignored (expected a whole number of seconds above zero)"}));
}

}  // namespace

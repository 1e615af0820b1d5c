#include <gtest/gtest.h>

#include <optional>

#include "tapwright/config/Config.h"

namespace {

using tapwright::Config;

TEST(ConfigTest, DefaultsWhenNoValues) {
    Config config = Config::fromValues({});
    EXPECT_EQ(config.baseURL, "");
    EXPECT_EQ(config.apiKey, "");
    EXPECT_EQ(config.model, "qwen3.5-plus");
    EXPECT_EQ(config.maxSteps, 30);
    EXPECT_TRUE(config.enableThinking);
    EXPECT_FALSE(config.enableStreaming);
    EXPECT_EQ(config.fallbackBaseURL, "");
    EXPECT_EQ(config.fallbackAPIKey, "");
    EXPECT_EQ(config.fallbackModel, "glm-4-flash");
    EXPECT_FALSE(config.fallbackEnabled);
    EXPECT_EQ(config.traceDirectory, "");
}

TEST(ConfigTest, TextSettingsTakeTheValueEvenWhenEmpty) {
    Config config = Config::fromValues({{"PHONE_AGENT_BASE_URL", "https://h/v1"},
                                        {"PHONE_AGENT_API_KEY", "k"},
                                        {"PHONE_AGENT_MODEL", ""},
                                        {"FALLBACK_BASE_URL", "https://f/v1"},
                                        {"FALLBACK_API_KEY", "fk"},
                                        {"FALLBACK_MODEL", ""},
                                        {"PHONE_AGENT_TRACE_DIR", "traces/phone"},
                                        {"phone_agent_model", "ignored"}});
    EXPECT_EQ(config.baseURL, "https://h/v1");
    EXPECT_EQ(config.apiKey, "k");
    EXPECT_EQ(config.model, "");
    EXPECT_EQ(config.fallbackModel, "");
    EXPECT_TRUE(config.fallbackEnabled);
    EXPECT_EQ(config.traceDirectory, "traces/phone");
}

TEST(ConfigTest, MaxSteps) {
    struct Case {
        const char* value;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"12", 12},        {"+7", 7},          {"-3", -3},  {"0", 0},
        {"", 30},          {"2.5", 30},        {"5 # five", 30}, {"abc", 30},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 30}, {"١٢", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Config::fromValues({{"PHONE_AGENT_MAX_STEPS", c.value}}).maxSteps, c.expected);
    }
}

TEST(ConfigTest, ThinkingAndStreamingSwitchesFollowDifferentRules) {
    struct Case {
        const char* value;
        bool thinking;
        bool streaming;
    };
    const Case cases[] = {
        {"true", true, true}, {"TRUE", true, true}, {"True", true, true}, {"1", false, true},
        {"false", false, false}, {"yes", false, false}, {"", false, false}, {"0", false, false},
        {"\"true\"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto config = Config::fromValues({{"PHONE_AGENT_ENABLE_THINKING", c.value},
                                          {"PHONE_AGENT_ENABLE_STREAMING", c.value}});
        EXPECT_EQ(config.enableThinking, c.thinking);
        EXPECT_EQ(config.enableStreaming, c.streaming);
    }
}

TEST(ConfigTest, PhoneSettings) {
    const Config defaults = Config::fromValues({});
    EXPECT_EQ(defaults.device, "");
    EXPECT_FALSE(defaults.adbTimeoutSeconds);
    EXPECT_EQ(defaults.maxWaitSeconds, 60);
    EXPECT_EQ(Config::fromValues({{"PHONE_AGENT_DEVICE", "R58M123"}}).device, "R58M123");

    // PHONE_AGENT_ADB_SERVER: HOST:PORT, or a warning and no server.
    const struct {
        const char* value;
        std::optional<std::pair<std::string, std::string>> server;
    } servers[] = {
        {"10.0.0.7:5037", std::pair{"10.0.0.7", "5037"}},
        {"farm.example:15037", std::pair{"farm.example", "15037"}},
        {"[::1]:5037", std::pair{"::1", "5037"}},
        {"10.0.0.7", std::nullopt},
        {"10.0.0.7:", std::nullopt},
        {":5037", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:0", std::nullopt},
        {"host:+80", std::nullopt},
        {"-a:5037", std::nullopt},
        {"my host:5037", std::nullopt},
    };
    for (const auto& c : servers) {
        SCOPED_TRACE(c.value);
        const auto config = Config::fromValues({{"PHONE_AGENT_ADB_SERVER", c.value}});
        ASSERT_EQ(config.adbServer.has_value(), c.server.has_value());
        if (c.server) {
            EXPECT_EQ(config.adbServer->host, c.server->first);
            EXPECT_EQ(config.adbServer->port, c.server->second);
            EXPECT_FALSE(config.adbServerWarning);
        } else {
            EXPECT_EQ(config.adbServerWarning,
                      "Warning: PHONE_AGENT_ADB_SERVER is not HOST:PORT (ignored): " + std::string(c.value));
        }
    }
    EXPECT_FALSE(Config::fromValues({{"PHONE_AGENT_ADB_SERVER", ""}}).adbServerWarning);

    // Both limits take a whole number of seconds above zero, at most a year; anything else is the default.
    struct Case {
        const char* value;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"5", 5},           {"+5", 5},          {"0", std::nullopt},   {"-3", std::nullopt},
        {"2.5", std::nullopt}, {"", std::nullopt}, {"ten", std::nullopt}, {"31536000", 31536000},
        {"9223372036854775807", 31536000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto config = Config::fromValues({{"PHONE_AGENT_ADB_TIMEOUT_SECONDS", c.value},
                                          {"PHONE_AGENT_MAX_WAIT_SECONDS", c.value}});
        EXPECT_EQ(config.adbTimeoutSeconds, c.seconds);
        EXPECT_EQ(config.maxWaitSeconds, c.seconds.value_or(60));
    }
}

TEST(ConfigTest, FallbackNeedsBothURLAndKey) {
    EXPECT_FALSE(Config::fromValues({{"FALLBACK_BASE_URL", "https://f"}}).fallbackEnabled);
    EXPECT_FALSE(Config::fromValues({{"FALLBACK_API_KEY", "k"}}).fallbackEnabled);
    EXPECT_FALSE(Config::fromValues({{"FALLBACK_BASE_URL", "https://f"}, {"FALLBACK_API_KEY", ""}}).fallbackEnabled);
}

TEST(ConfigTest, RequestTimeLimitInWholeSeconds) {
    using std::chrono::seconds;
    EXPECT_EQ(Config::fromValues({}).requestTimeout, seconds(600));
    const struct {
        const char* value;
        seconds expected;
    } cases[] = {
        {"120", seconds(120)}, {"+5", seconds(5)},      {"0", seconds(600)},
        {"-1", seconds(600)},  {"1.5", seconds(600)},   {"", seconds(600)},
        {"abc", seconds(600)}, {"9223372036854775807", seconds(365LL * 24 * 3600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Config::fromValues({{"PHONE_AGENT_REQUEST_TIMEOUT_SECONDS", c.value}}).requestTimeout, c.expected);
    }
}

}  // namespace

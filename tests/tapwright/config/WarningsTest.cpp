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

}  // namespace

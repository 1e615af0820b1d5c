#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "tapwright/config/ScreenshotSettings.h"

namespace tapwright {

// Typed settings of the agent, made from the KEY=VALUE values of EnvReader.
struct Config {
    std::string baseURL;
    std::string apiKey;
    std::string model = "qwen3.5-plus";
    std::int64_t maxSteps = 30;
    bool enableThinking = true;
    bool enableStreaming = false;
    std::string fallbackBaseURL;
    std::string fallbackAPIKey;
    std::string fallbackModel = "glm-4-flash";
    bool fallbackEnabled = false;
    // Longest time one model request may take in all, however steadily its bytes arrive.
    std::chrono::milliseconds requestTimeout = std::chrono::minutes(10);
    // The screenshot as sent: scaled down and re-encoded on request, the phone's PNG otherwise.
    ScreenshotSettings screenshot;

    static Config fromValues(const std::map<std::string, std::string>& values);
};

}  // namespace tapwright

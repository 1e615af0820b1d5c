#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace basketeer {

// The assistant's settings: the [analyzer] and [vision] sections of config.ini.
struct Config {
    std::int64_t maxSteps = 30;
    bool verbose = true;
    bool testMode = false;
    std::int64_t ttlHours = 24;
    std::string profileDir = "./user_profiles";
    std::string cacheDir = "./cache";
    std::string analyzerModel;
    std::string analyzerBaseURL;
    std::string analyzerAPIKey;
    bool enableThinking = true;
    bool enableStreaming = true;
    std::int64_t maxReasoningKB = 32;
    std::string tapwrightPath;
    std::optional<std::string> tapwrightConfigPath;
    std::string visionModel;
    std::string visionBaseURL;
    bool visionEnableThinking = false;
    bool visionEnableStreaming = false;
    std::optional<std::string> actualConfigPath;

    static const Config& shared();  // created on first use: defaults, then the file
};

}  // namespace basketeer

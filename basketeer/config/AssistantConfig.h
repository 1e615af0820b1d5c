#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace basketeer {

// The assistant's settings: the [analyzer] and [vision] sections of config.ini.
struct AssistantConfig {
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

    static const AssistantConfig& shared();  // created on first use: defaults, then the file

    // Where config.ini is looked for, in order: the working directory, beside the executable, home.
    static std::vector<std::string> candidatePaths();
    // Applies the first candidate that can be read whole as UTF-8 text; with none, writes the
    // warning listing every candidate to standard error and keeps the defaults.
    void loadConfigFile(const std::vector<std::string>& candidates);
    // Applies the [analyzer] and [vision] keys of one file's text.
    void applyConfigText(std::string_view text);
};

}  // namespace basketeer

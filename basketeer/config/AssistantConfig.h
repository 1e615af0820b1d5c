#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace basketeer {

// The assistant's settings: the [analyzer] and [vision] sections of config.ini. main reads them
// once, before the banner; the stages only read them afterwards.
struct AssistantConfig {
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
    bool visionEnableThinking = false;  // shown in the banner; the agent reads its own settings
    std::optional<std::string> actualConfigPath;

    // Where config.ini is looked for, in order: the working directory, beside the executable, home.
    static std::vector<std::string> candidatePaths();
    // Applies the first candidate that can be read whole as UTF-8 text; with none, writes the
    // warning listing every candidate to the console (with the reason under each one that exists
    // but cannot be read) and keeps the defaults.
    void loadConfigFile(const std::vector<std::string>& candidates, std::ostream& console);
    // Applies the [analyzer] and [vision] keys of one file's text.
    void applyConfigText(std::string_view text);
};

}  // namespace basketeer

#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace basketeer {

// Said after the warning that lists where config.ini was looked for, when none could be read.
inline constexpr std::string_view kNoConfigLine =
    "Error: basketeer needs a config.ini: copy config.ini.example to one of the places above and fill in the keys";

// The assistant's settings: the [analyzer], [vision] and [report] sections of config.ini. main reads them
// once, before the banner; the stages only read them afterwards.
struct AssistantConfig {
    std::string analyzerModel;
    std::string analyzerBaseURL;
    std::string analyzerAPIKey;
    // [analyzer] ca_file: a PEM file of the certificate authorities to trust for https; empty: the
    // environment's (SSL_CERT_FILE, SSL_CERT_DIR, CURL_CA_BUNDLE), else the system's store.
    std::string analyzerCaFile;
    bool enableThinking = true;
    bool enableStreaming = true;
    std::int64_t maxReasoningKB = 32;
    std::string tapwrightPath;
    std::optional<std::string> tapwrightConfigPath;
    std::string visionModel;
    std::string visionBaseURL;
    bool visionEnableThinking = false;  // shown in the banner; the agent reads its own settings
    std::optional<std::string> actualConfigPath;
    // [vision] devices: the serials of the phones to shop with, comma-separated, as adb devices
    // lists them. Each agent task runs on one of them (PHONE_AGENT_DEVICE in its environment); with
    // two or more the product pages are visited on all of them at once. Empty: adb's choice.
    std::vector<std::string> devices;
    // [vision] replay_dir: the agents' replay folder, handed to each task (PHONE_AGENT_REPLAY_DIR in
    // its environment); empty: the agent's own setting, if any. A relative path is taken from the
    // working directory.
    std::string replayDirectory;
    // [report] report_html: where the ranked report is also written as an HTML page; none when unset
    // or empty. A relative path is taken from the working directory.
    std::optional<std::string> reportHtmlPath;
    // One line for each number or switch of the file set to a value it cannot take ("Warning:
    // [analyzer] max_reasoning_kb=0 ignored (expected ...)"), for main to show once at start; the
    // value in force counts, an empty one does not. A number so set keeps its value; a switch is
    // read as false.
    std::vector<std::string> warnings;

    // Where config.ini is looked for, in order: the working directory, beside the executable, home;
    // then the agent's places not already listed (the folder above the executable's).
    static std::vector<std::string> candidatePaths();
    // Applies the first candidate that can be read whole as UTF-8 text; with none, writes the
    // warning listing every candidate to the console (with the reason under each one that exists
    // but cannot be read) and keeps the defaults.
    void loadConfigFile(const std::vector<std::string>& candidates, std::ostream& console);
    // Applies the [analyzer], [vision] and [report] keys of one file's text.
    void applyConfigText(std::string_view text);
};

}  // namespace basketeer

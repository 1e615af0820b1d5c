#include "basketeer/config/AssistantConfig.h"

#include <algorithm>

#include "platform/ConfigLines.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

bool isTrue(std::string_view value) { return platform::toLowerAscii(value) == "true"; }

// Names a value of `key` that is not taken (`ifNot` says what becomes of it), in place of what an
// earlier line of the same key may have said: only the value in force is named.
void noteValue(std::vector<std::string>& warnings, std::string_view section, std::string_view key,
               const std::string& value, bool taken, std::string_view ifNot) {
    const std::string setting = "Warning: [" + std::string(section) + "] " + std::string(key) + "=";
    std::erase_if(warnings, [&setting](const std::string& line) { return line.starts_with(setting); });
    if (!taken && !value.empty()) warnings.push_back(setting + value + " " + std::string(ifNot));
}

void noteSwitch(std::vector<std::string>& warnings, std::string_view section, std::string_view key,
                const std::string& value) {
    const auto word = platform::toLowerAscii(value);
    noteValue(warnings, section, key, value, word == "true" || word == "false",
              "read as false (expected true or false)");
}

void applyAnalyzerKey(AssistantConfig& config, std::string_view key, const std::string& value) {
    // Keys of this section are case-sensitive.
    if (key == "model") {
        config.analyzerModel = value;
    } else if (key == "base_url") {
        config.analyzerBaseURL = value;
    } else if (key == "api_key") {
        config.analyzerAPIKey = value;
    } else if (key == "ca_file") {
        config.analyzerCaFile = value;
    } else if (key == "enable_thinking") {
        config.enableThinking = isTrue(value);
        noteSwitch(config.warnings, "analyzer", key, value);
    } else if (key == "enable_streaming") {
        config.enableStreaming = isTrue(value);
        noteSwitch(config.warnings, "analyzer", key, value);
    } else if (key == "max_reasoning_kb") {
        const auto kb = platform::parseInt64(value);
        if (kb && *kb > 0) config.maxReasoningKB = *kb;
        noteValue(config.warnings, "analyzer", key, value, kb && *kb > 0,
                  "ignored (expected a whole number of kilobytes above zero)");
    }
    // "thinking_budget" is accepted and has no effect, like any other key.
}

void applyVisionKey(AssistantConfig& config, std::string_view key, const std::string& value) {
    if (key == "tapwright_path") {
        config.tapwrightPath = value;
    } else if (key == "tapwright_config_path") {
        config.tapwrightConfigPath = value;
    } else if (key == "phone_agent_model") {
        config.visionModel = value;
    } else if (key == "phone_agent_base_url") {
        config.visionBaseURL = value;
    } else if (key == "phone_agent_enable_thinking") {
        config.visionEnableThinking = isTrue(value);
        noteSwitch(config.warnings, "vision", key, value);
    } else if (key == "replay_dir") {
        config.replayDirectory = value;
    } else if (key == "devices") {
        config.devices.clear();
        for (const auto& serial : platform::split(value, ",")) {
            auto trimmed = platform::trim(serial);
            // A phone named twice is still one phone: two tasks at once would fight over its screen.
            if (!trimmed.empty() && std::find(config.devices.begin(), config.devices.end(), trimmed) == config.devices.end())
                config.devices.push_back(std::move(trimmed));
        }
    }
    // "phone_agent_enable_streaming" is the agent's own setting.
}

void applyReportKey(AssistantConfig& config, std::string_view key, const std::string& value) {
    if (key == "report_html") {
        if (value.empty()) {
            config.reportHtmlPath.reset();
        } else {
            config.reportHtmlPath = value;
        }
    }
}

}  // namespace

std::vector<std::string> AssistantConfig::candidatePaths() {
    constexpr std::string_view kFileName = "config.ini";
    const auto executable = platform::executablePath();
    const auto home = platform::homeDirectory();
    std::vector<std::string> paths{"./config.ini"};
    if (executable) paths.push_back(platform::joinPath(platform::parentDirectory(*executable), kFileName));
    if (home) paths.push_back(platform::joinPath(*home, kFileName));
    // Then the places the agent searches, seen from its executable, which is built beside this one:
    // the folder above also holds the config.ini at the root of a checkout whose programs are in
    // build/, so that one file serves both programs wherever they are started from.
    std::vector<std::string> agentPlaces{"./config.ini"};
    if (executable) {
        const auto directory = platform::parentDirectory(*executable);
        agentPlaces.push_back(platform::joinPath(directory, kFileName));
        agentPlaces.push_back(platform::joinPath(platform::parentDirectory(directory), kFileName));
    }
    if (home) agentPlaces.push_back(platform::joinPath(*home, kFileName));
    for (auto& place : agentPlaces) {
        if (std::find(paths.begin(), paths.end(), place) == paths.end()) paths.push_back(std::move(place));
    }
    return paths;
}

void AssistantConfig::loadConfigFile(const std::vector<std::string>& candidates, std::ostream& console) {
    std::optional<std::string> text;
    // Why each candidate that exists could not be used, in the order of the candidates.
    std::vector<std::string> reasons(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& path = candidates[i];
        auto read = platform::readFileWithReason(path, platform::kSettingsReadLimit);
        if (read.content && platform::isValidUtf8(*read.content)) {
            text = std::move(read.content);
            actualConfigPath = path;
            break;
        }
        if (platform::fileExists(path)) reasons[i] = read.content ? "not UTF-8 text" : read.error;
    }
    if (!text) {
        std::string warning = "Warning: config.ini not found in search paths:\n";
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            warning += "  - " + candidates[i] + "\n";
            if (!reasons[i].empty()) warning += "    exists but cannot be read: " + reasons[i] + "\n";
        }
        console << warning << std::flush;
        return;
    }
    applyConfigText(*text);
    // Unless the file names another one, the agent is given the same file.
    if (!tapwrightConfigPath) tapwrightConfigPath = actualConfigPath;
}

void AssistantConfig::applyConfigText(std::string_view text) {
    std::string section;
    platform::forEachConfigLine(text, [&](std::string_view line) {
        if (const auto name = platform::sectionName(line)) {
            section = platform::toLowerAscii(*name);
            return;
        }
        const auto assignment = platform::splitAssignment(line);
        if (!assignment) return;
        if (section == "analyzer") {
            applyAnalyzerKey(*this, assignment->key, assignment->value);
        } else if (section == "vision") {
            applyVisionKey(*this, platform::toLowerAscii(assignment->key), assignment->value);
        } else if (section == "report") {
            applyReportKey(*this, platform::toLowerAscii(assignment->key), assignment->value);
        }
    });
}

}  // namespace basketeer

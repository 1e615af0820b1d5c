#include "basketeer/config/AssistantConfig.h"

#include <cstdio>

#include "platform/Files.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

bool isTrue(std::string_view value) { return platform::toLowerAscii(value) == "true"; }

void applyAnalyzerKey(AssistantConfig& config, std::string_view key, const std::string& value) {
    // Keys of this section are case-sensitive.
    if (key == "model") {
        config.analyzerModel = value;
    } else if (key == "base_url") {
        config.analyzerBaseURL = value;
    } else if (key == "api_key") {
        config.analyzerAPIKey = value;
    } else if (key == "enable_thinking") {
        config.enableThinking = isTrue(value);
    } else if (key == "enable_streaming") {
        config.enableStreaming = isTrue(value);
    } else if (key == "max_reasoning_kb") {
        if (auto kb = platform::parseInt64(value); kb && *kb > 0) config.maxReasoningKB = *kb;
    }
    // "thinking_budget" is accepted and has no effect, like any other key.
}

void applyVisionKey(AssistantConfig& config, const std::string& key, const std::string& value) {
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
    } else if (key == "phone_agent_enable_streaming") {
        config.visionEnableStreaming = isTrue(value);
    }
}

}  // namespace

const AssistantConfig& AssistantConfig::shared() {
    static const AssistantConfig instance = [] {
        AssistantConfig config;
        config.loadConfigFile(candidatePaths());
        return config;
    }();
    return instance;
}

std::vector<std::string> AssistantConfig::candidatePaths() {
    std::vector<std::string> paths{"./config.ini"};
    if (auto executable = platform::executablePath())
        paths.push_back(platform::joinPath(platform::parentDirectory(*executable), "config.ini"));
    if (auto home = platform::homeDirectory()) paths.push_back(platform::joinPath(*home, "config.ini"));
    return paths;
}

void AssistantConfig::loadConfigFile(const std::vector<std::string>& candidates) {
    std::optional<std::string> text;
    for (const auto& path : candidates) {
        text = platform::readFile(path);
        if (text && platform::isValidUtf8(*text)) {
            actualConfigPath = path;
            break;
        }
        text.reset();
    }
    if (!text) {
        std::string warning = "Warning: config.ini not found in search paths:\n";
        for (const auto& path : candidates) warning += "  - " + path + "\n";
        std::fwrite(warning.data(), 1, warning.size(), stderr);
        std::fflush(stderr);
        return;
    }
    applyConfigText(*text);
    // Unless the file names another one, the agent is given the same file.
    if (!tapwrightConfigPath) tapwrightConfigPath = actualConfigPath;
}

void AssistantConfig::applyConfigText(std::string_view text) {
    std::string section;
    for (const auto& rawLine : platform::splitLines(text)) {
        const auto line = platform::trimHorizontal(rawLine);
        if (line.empty() || line.front() == '#') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = platform::toLowerAscii(std::string_view(line).substr(1, line.size() - 2));
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto key = platform::trimHorizontal(std::string_view(line).substr(0, equals));
        const auto value = platform::trimHorizontal(std::string_view(line).substr(equals + 1));
        if (section == "analyzer") {
            applyAnalyzerKey(*this, key, value);
        } else if (section == "vision") {
            applyVisionKey(*this, platform::toLowerAscii(key), value);
        }
    }
}

}  // namespace basketeer

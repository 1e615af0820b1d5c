#include "tapwright/config/Warnings.h"

#include "platform/ChatCompletions.h"
#include "platform/Http.h"
#include "platform/ServiceFailure.h"
#include "platform/TerminalText.h"
#include "platform/Text.h"

namespace tapwright {

namespace {

// "scheme://" as a URL starts: a letter, then letters, digits, "+", "-" or ".".
bool hasScheme(std::string_view url) {
    const auto end = url.find("://");
    if (end == std::string_view::npos || end == 0) return false;
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(url[0])) return false;
    for (const char c : url.substr(1, end - 1)) {
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// What Config::fromValues takes for each kind of value.
bool isInteger(std::string_view text) { return platform::parseInt64(text).has_value(); }
bool isPositiveInteger(std::string_view text) {
    const auto n = platform::parseInt64(text);
    return n && *n > 0;
}
bool isTrueOrFalse(std::string_view text) {
    const auto word = platform::toLowerAscii(text);
    return word == "true" || word == "false";
}
bool isStreamingSwitch(std::string_view text) { return isTrueOrFalse(text) || text == "1" || text == "0"; }

struct NumberOrSwitch {
    const char* key;
    bool (*takes)(std::string_view);
    const char* ifNot;  // what becomes of a value it does not take, and what was expected
};

constexpr NumberOrSwitch kNumbersAndSwitches[] = {
    {"PHONE_AGENT_MAX_STEPS", isInteger, "ignored (expected a whole number of steps)"},
    {"PHONE_AGENT_ENABLE_THINKING", isTrueOrFalse, "read as false (expected true or false)"},
    {"PHONE_AGENT_ENABLE_STREAMING", isStreamingSwitch, "read as false (expected true, false, 1 or 0)"},
    {"PHONE_AGENT_REQUEST_TIMEOUT_SECONDS", isPositiveInteger, "ignored (expected a whole number of seconds above zero)"},
    {"PHONE_AGENT_ADB_TIMEOUT_SECONDS", isPositiveInteger, "ignored (expected a whole number of seconds above zero)"},
    {"PHONE_AGENT_MAX_WAIT_SECONDS", isPositiveInteger, "ignored (expected a whole number of seconds above zero)"},
};

}  // namespace

std::optional<std::string> baseUrlWarning(const Config& config) {
    if (config.maxSteps <= 0) return std::nullopt;
    const std::string& base = config.baseURL;
    // The address is the user's own text; should it hold the key, the key is still not shown.
    const auto shown = [&config](std::string_view url) {
        return platform::escapeControls(platform::withoutSecret(platform::urlForDisplay(url), config.apiKey));
    };
    if (base.empty())
        return "Warning: PHONE_AGENT_BASE_URL is empty; set it to the service's address, such as "
               "https://api.openai.com/v1";
    if (!hasScheme(base)) return "Warning: PHONE_AGENT_BASE_URL has no scheme (http:// or https://): " + shown(base);
    if (base.ends_with('/'))
        return "Warning: PHONE_AGENT_BASE_URL ends with \"/\": requests go to " +
               shown(platform::chatCompletionsUrl(base));
    return std::nullopt;
}

namespace {

// Whether the host is this machine by name or loopback address; "localhost" is taken at its word.
bool isThisMachine(std::string_view host) {
    const auto lower = platform::toLowerAscii(host);
    return lower == "localhost" || lower.ends_with(".localhost") || lower.starts_with("127.") || lower == "[::1]" ||
           lower == "::1";
}

}  // namespace

std::vector<std::string> plainHttpWarnings(const Config& config) {
    std::vector<std::string> warnings;
    if (config.maxSteps <= 0) return warnings;
    const auto check = [&warnings](std::string_view key, const std::string& base, std::string_view secret) {
        if (!platform::toLowerAscii(base).starts_with("http://")) return;
        const auto host = platform::urlHost(platform::chatCompletionsUrl(base));
        if (!host || isThisMachine(*host)) return;
        warnings.push_back("Warning: " + std::string(key) + " uses http:// to " + platform::withoutSecret(*host, secret) +
                           ", another machine: the API key would travel unencrypted");
    };
    check("PHONE_AGENT_BASE_URL", config.baseURL, config.apiKey);
    if (config.fallbackEnabled) check("FALLBACK_BASE_URL", config.fallbackBaseURL, config.fallbackAPIKey);
    return warnings;
}

std::vector<std::string> settingWarnings(const std::map<std::string, std::string>& values) {
    std::vector<std::string> warnings;
    for (const auto& setting : kNumbersAndSwitches) {
        const auto it = values.find(setting.key);
        if (it == values.end() || it->second.empty() || setting.takes(it->second)) continue;
        // Echoed with its controls written out: a value must not end the line and forge the next.
        warnings.push_back(std::string("Warning: ") + setting.key + "=" + platform::escapeControls(it->second) + " " +
                           setting.ifNot);
    }
    return warnings;
}

}  // namespace tapwright

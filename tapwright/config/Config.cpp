/*
 * Turns a map of setting names to text values into a Config, then derives the model client's
 * settings from it. A key that is absent leaves the field's default. A key that is present is read
 * by its own rule: text is copied as is, a bad step count becomes 30, bad second counts are
 * ignored, and a bad ADB server gives a warning line.
 */
#include "tapwright/config/Config.h"

#include "runrecord/AgentEnvironment.h"
#include "runrecord/RunRecord.h"

#include <optional>
#include <string_view>

#include "platform/Text.h"
#include "platform/Version.h"

namespace tapwright {

namespace {

// A key that is present overwrites the field even when its value is empty.
void readText(const std::map<std::string, std::string>& values, const char* key, std::string& field) {
    if (auto it = values.find(key); it != values.end()) field = it->second;
}

// A whole number of seconds above zero, at most a year (longer is no limit in practice, and keeps
// the arithmetic on durations far from overflowing); none for anything else.
std::optional<std::int64_t> positiveSeconds(const std::map<std::string, std::string>& values, const char* key) {
    // 31,536,000 seconds.
    constexpr std::int64_t kYear = 365LL * 24 * 3600;
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    auto n = platform::parseInt64(it->second);
    if (!n || *n <= 0) return std::nullopt;
    // "40000000" gives 31536000, "90" gives 90, and "0", "-5" or "abc" give none.
    return *n < kYear ? *n : kYear;
}

}  // namespace

Config Config::fromValues(const std::map<std::string, std::string>& values) {
    Config config;
    readText(values, "PHONE_AGENT_BASE_URL", config.baseURL);
    readText(values, "PHONE_AGENT_API_KEY", config.apiKey);
    readText(values, "PHONE_AGENT_MODEL", config.model);
    readText(values, "FALLBACK_BASE_URL", config.fallbackBaseURL);
    readText(values, "FALLBACK_API_KEY", config.fallbackAPIKey);
    readText(values, "FALLBACK_MODEL", config.fallbackModel);
    readText(values, "PHONE_AGENT_CA_FILE", config.caFile);
    // readText takes a const char*, and a string_view need not end in a null byte, so the name is
    // copied into a string to get one.
    readText(values, std::string(runrecord::kDirectorySetting).c_str(), config.traceDirectory);

    if (auto it = values.find("PHONE_AGENT_MAX_STEPS"); it != values.end()) {
        // Only a value that cannot be read falls back to 30; an absent key keeps Config's own
        // default.
        config.maxSteps = platform::parseInt64(it->second).value_or(30);
    }
    // The two switches differ on purpose: "1" turns streaming on but is not "true" for thinking.
    if (auto it = values.find("PHONE_AGENT_ENABLE_THINKING"); it != values.end()) {
        config.enableThinking = platform::toLowerAscii(it->second) == "true";
    }
    if (auto it = values.find("PHONE_AGENT_ENABLE_STREAMING"); it != values.end()) {
        config.enableStreaming = platform::toLowerAscii(it->second) == "true" || it->second == "1";
    }
    readText(values, "PHONE_AGENT_DEVICE", config.device);
    readText(values, runrecord::kReplayDirectoryEnvironment, config.replayDirectory);
    // An empty value is treated as unset: no warning is given and adbServer keeps its default.
    if (auto it = values.find("PHONE_AGENT_ADB_SERVER"); it != values.end() && !it->second.empty()) {
        config.adbServer = parseAdbServer(it->second);
        if (!config.adbServer)
            config.adbServerWarning = "Warning: PHONE_AGENT_ADB_SERVER is not HOST:PORT (ignored): " + it->second;
    }
    // Assigned even when the value is invalid, so a bad value leaves no ADB time limit at all,
    // unlike the two timeouts below, which keep their defaults.
    config.adbTimeoutSeconds = positiveSeconds(values, "PHONE_AGENT_ADB_TIMEOUT_SECONDS");
    if (auto seconds = positiveSeconds(values, "PHONE_AGENT_MAX_WAIT_SECONDS")) config.maxWaitSeconds = *seconds;
    // The fallback is on only when both its URL and its key are non-empty; an empty fallback model
    // name does not turn it off.
    config.fallbackEnabled = !config.fallbackBaseURL.empty() && !config.fallbackAPIKey.empty();
    if (auto seconds = positiveSeconds(values, "PHONE_AGENT_REQUEST_TIMEOUT_SECONDS"))
        config.requestTimeout = std::chrono::seconds(*seconds);
    config.screenshot = ScreenshotSettings::fromValues(values);
    return config;
}

// Splits at the last colon so a bracketed IPv6 address keeps its own colons: "[::1]:5037" gives
// host "::1" and port "5037".
std::optional<Config::AdbServer> Config::parseAdbServer(std::string_view value) {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = value.substr(0, colon);
    const auto port = value.substr(colon + 1);
    // The size check of more than 2 leaves "[]" as it is, and the bracket test below then rejects
    // it instead of passing an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A host is never an option to adb, nor does it hold spaces or a second colon outside brackets.
    if (host.empty() || host.front() == '-' || host.find_first_of(" \t[]") != std::string_view::npos) return std::nullopt;
    const auto number = platform::parseInt64(port);
    // A leading sign is rejected even when the number parses, so "+5037" and "-1" both give none.
    if (!number || *number < 1 || *number > 65535 || port.front() == '+' || port.front() == '-') return std::nullopt;
    // The port is written back from the parsed number, not copied from the text.
    return AdbServer{std::string(host), std::to_string(*number)};
}

ModelSettings Config::modelSettings() const {
    // Fills ModelSettings by position, so this order must match its members: main, model,
    // enableThinking, fallbackEnabled, fallback, fallbackModel, requestTimeout, userAgent, trust.
    // The user agent is "tapwright/" followed by the version.
    return {{baseURL, apiKey},
            model,
            enableThinking,
            fallbackEnabled,
            {fallbackBaseURL, fallbackAPIKey},
            fallbackModel,
            requestTimeout,
            "tapwright/" + std::string(platform::kVersion),
            {caFile, {}}};
}

}  // namespace tapwright

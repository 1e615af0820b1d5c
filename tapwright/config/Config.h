#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tapwright/chat/ModelSettings.h"
#include "tapwright/config/ScreenshotSettings.h"

namespace tapwright {

// Typed settings of the agent, made from the KEY=VALUE values of ConfigFile.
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
    // The phone's serial (PHONE_AGENT_DEVICE); empty leaves the choice to adb (ANDROID_SERIAL, or
    // the only phone attached).
    std::string device;
    // PHONE_AGENT_ADB_SERVER=HOST:PORT: the adb server every adb command goes to ("-H HOST -P
    // PORT"), such as a remote machine's or a device farm's; none: adb's own choice (its local
    // server). An invalid value is named in adbServerWarning and ignored.
    struct AdbServer {
        std::string host;
        std::string port;
    };
    std::optional<AdbServer> adbServer;
    std::optional<std::string> adbServerWarning;
    // PHONE_AGENT_ADB_TIMEOUT_SECONDS: when set to a positive integer, the deadline of every adb
    // command; absent, each command keeps its own default.
    std::optional<std::int64_t> adbTimeoutSeconds;
    // PHONE_AGENT_MAX_WAIT_SECONDS: the longest Wait the model may ask for (a positive integer).
    std::int64_t maxWaitSeconds = 60;
    // The screenshot as sent: scaled down and re-encoded on request, the phone's PNG otherwise.
    ScreenshotSettings screenshot;
    std::string traceDirectory;  // PHONE_AGENT_TRACE_DIR: where each run leaves its trace; empty: none
    // PHONE_AGENT_CA_FILE: a PEM file of the certificate authorities to trust for https (a company
    // gateway's own CA); empty: SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE, else the system's store.
    std::string caFile;
    // PHONE_AGENT_REPLAY_DIR: where finished runs are recorded and replayed from; empty: no replay.
    std::string replayDirectory;

    static Config fromValues(const std::map<std::string, std::string>& values);
    // HOST:PORT (a bracketed IPv6 host, [::1]:5037, too) with a port of 1 to 65535; none otherwise.
    static std::optional<AdbServer> parseAdbServer(std::string_view value);
    // The settings the model client uses (tapwright/chat).
    ModelSettings modelSettings() const;
};

}  // namespace tapwright

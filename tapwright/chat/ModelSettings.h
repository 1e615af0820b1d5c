#pragma once
#include <chrono>
#include <string>

#include "platform/ChatCompletions.h"

namespace tapwright {

// What the model client needs of the settings: the two services, their models and the time limit.
// The settings reader fills it; the model client knows nothing of where the values come from.
struct ModelSettings {
    platform::ChatEndpoint main;  // the vision model's service
    std::string model;
    bool enableThinking = true;
    bool fallbackEnabled = false;  // off: the fallback model is never asked
    platform::ChatEndpoint fallback;
    std::string fallbackModel;
    // Longest time one model request may take in all, however steadily its bytes arrive.
    std::chrono::milliseconds requestTimeout = std::chrono::minutes(10);
    std::string userAgent;    // names the program in every request; none when empty
    platform::TlsTrust trust;  // whom https requests to both services trust
};

}  // namespace tapwright

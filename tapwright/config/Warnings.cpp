#include "tapwright/config/Warnings.h"

#include "platform/ChatCompletions.h"
#include "platform/ServiceFailure.h"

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

}  // namespace

std::optional<std::string> baseUrlWarning(const Config& config) {
    if (config.maxSteps <= 0) return std::nullopt;
    const std::string& base = config.baseURL;
    std::string line;
    if (base.empty()) {
        line = "Warning: PHONE_AGENT_BASE_URL is empty; set it to the service's address, such as "
               "https://api.openai.com/v1";
    } else if (!hasScheme(base)) {
        line = "Warning: PHONE_AGENT_BASE_URL has no scheme (http:// or https://): " + platform::urlForDisplay(base);
    } else if (base.ends_with('/')) {
        line = "Warning: PHONE_AGENT_BASE_URL ends with \"/\": requests go to " +
               platform::urlForDisplay(platform::chatCompletionsUrl(base));
    } else {
        return std::nullopt;
    }
    return platform::withoutSecret(line, config.apiKey);
}

std::string recordFileFailure(std::string_view path, std::string_view reason) {
    return "Warning: cannot write the record file " + std::string(path) + ": " + std::string(reason);
}

std::string finishFileFailure(std::string_view path, std::string_view reason) {
    return "Warning: cannot write the finish message file " + std::string(path) + ": " + std::string(reason);
}

}  // namespace tapwright

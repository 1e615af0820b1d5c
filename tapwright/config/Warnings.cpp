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
    // The address is the user's own text; should it hold the key, the key is still not shown.
    const auto shown = [&config](std::string_view url) {
        return platform::withoutSecret(platform::urlForDisplay(url), config.apiKey);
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

}  // namespace tapwright

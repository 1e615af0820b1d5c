#include "tapwright/chat/FailureCause.h"

#include "platform/ServiceFailure.h"

namespace tapwright {

namespace {

// What the user changes in config.ini for the statuses a first setup meets; empty for the others.
std::string_view statusHint(long status) {
    if (status == 401 || status == 403) return " (check PHONE_AGENT_API_KEY)";
    // A base URL without its /v1 reaches the service's web pages; an unknown model is a 404 too.
    if (status == 404)
        return " (check that PHONE_AGENT_BASE_URL is the service's OpenAI-compatible address, usually ending "
               "in /v1, and that PHONE_AGENT_MODEL is one of its models)";
    return {};
}

}  // namespace

std::optional<std::string> failureCauseLine(const ChatResult& result, std::string_view apiKey) {
    if (result.url.empty()) return std::nullopt;
    if (result.hasErrorKind(ChatErrorKind::invalidUrl) || result.hasErrorKind(ChatErrorKind::disabled))
        return std::nullopt;

    // Only the parts that come from outside can hold the key; the fixed words stay as written.
    const auto url = platform::withoutSecret(platform::urlForDisplay(result.url), apiKey);
    if (result.httpStatus == 0) {
        // Nothing answered: the existing line has the transport's words, this one where it tried.
        return "Model service: no HTTP reply from " + url;
    }
    std::string line = "Model service: HTTP " + std::to_string(result.httpStatus) + " from " + url;
    if (result.httpStatus >= 400) {
        // A body that is not JSON (a web server's 404 page) is described by its start, not by the parser.
        const auto detail = platform::serviceFailureDetail(result.serviceMessage, result.bodyStart);
        line += detail.empty() ? std::string(" (empty body)") : ": " + platform::withoutSecret(detail, apiKey);
        return line + std::string(statusHint(result.httpStatus));
    }
    if (result.hasErrorKind(ChatErrorKind::unexpectedShape)) line += ": the reply has no choices[0].message.content";
    else if (!result.error) line += ": the reply's content is empty";
    return line;
}

std::optional<std::string> apiErrorText(const platform::ChatError& error) {
    switch (error.kind) {
        case ChatErrorKind::invalidUrl: return "Invalid URL";
        case ChatErrorKind::emptyReply: return "No data received";
        case ChatErrorKind::notJson: return error.description;
        case ChatErrorKind::unexpectedShape: return std::nullopt;
        case ChatErrorKind::streamTooLarge: return "Streamed reply too large";
        // The agent sets no stop test, so a stopped stream can only be a transfer that ended early.
        case ChatErrorKind::transport:
        case ChatErrorKind::stopped: return error.description;
        case ChatErrorKind::disabled: return "Fallback not enabled";
    }
    return error.description;
}

}  // namespace tapwright

#include "tapwright/chat/FailureCause.h"

#include "platform/ServiceFailure.h"

namespace tapwright {

namespace {

// What the user changes in config.ini for the statuses a first setup meets, or what a gateway's
// status means; empty for the others.
std::string_view statusHint(long status) {
    if (status == 401 || status == 403) return " (check PHONE_AGENT_API_KEY)";
    // A base URL without its /v1 reaches the service's web pages; an unknown model is a 404 too.
    if (status == 404)
        return " (check that PHONE_AGENT_BASE_URL is the service's OpenAI-compatible address, usually ending "
               "in /v1, and that PHONE_AGENT_MODEL is one of its models)";
    // Mostly a gateway's limit on the body, which the screenshot makes large.
    if (status == 413)
        return " (the request is too large: send smaller screenshots with PHONE_AGENT_SCREENSHOT_MAX_SIDE and "
               "PHONE_AGENT_SCREENSHOT_FORMAT=jpeg)";
    if (status == 502 || status == 503 || status == 504)
        return " (a gateway between tapwright and the model service failed or timed out)";
    return {};
}

constexpr std::string_view kCertificateHint =
    " (to trust a private certificate authority, set PHONE_AGENT_CA_FILE to its PEM file; SSL_CERT_FILE and "
    "CURL_CA_BUNDLE are honoured too)";

// The statuses whose refusal no later step can change: the request itself, the key, the address.
bool isStandingStatus(long status) {
    return status == 400 || status == 401 || status == 403 || status == 404 || status == 413 || status == 422;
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
        std::string line = "Model service: no HTTP reply from " + url;
        if (result.untrustedCertificate) line += kCertificateHint;
        return line;
    }
    std::string line = "Model service: HTTP " + std::to_string(result.httpStatus);
    // A gateway's page is named by its title, never shown as flattened markup.
    if (const auto title = platform::pageTitle(result.bodyStart, result.httpStatus))
        line += " " + platform::withoutSecret(*title, apiKey);
    line += " from " + url;
    if (result.httpStatus >= 400 || result.hasErrorKind(ChatErrorKind::refused)) {
        const auto detail = platform::serviceFailureDetail(result.serviceMessage, result.bodyStart);
        if (!detail.empty()) line += ": " + platform::withoutSecret(detail, apiKey);
        else if (result.bodyStart.empty()) line += " (empty body)";
        return line + std::string(statusHint(result.httpStatus));
    }
    if (result.hasErrorKind(ChatErrorKind::unexpectedShape)) line += ": the reply has no choices[0].message.content";
    else if (!result.error) line += ": the reply's content is empty";
    return line;
}

std::optional<std::string> apiErrorText(const ChatResult& result) {
    if (!result.error) return std::nullopt;
    const auto& error = *result.error;
    switch (error.kind) {
        case ChatErrorKind::invalidUrl: return "Invalid URL";
        case ChatErrorKind::emptyReply: return "No data received";
        // The parser's words ("last read: '<'") say nothing to the user; the cause line names the page.
        case ChatErrorKind::notJson: return "the reply is not JSON (HTTP " + std::to_string(result.httpStatus) + ")";
        // The cause line gives the service's words; the agent says there was no response.
        case ChatErrorKind::unexpectedShape:
        case ChatErrorKind::refused: return std::nullopt;
        case ChatErrorKind::streamTooLarge: return "Streamed reply too large";
        // The agent sets no stop test, so a stopped stream can only be a transfer that ended early.
        case ChatErrorKind::transport:
        case ChatErrorKind::stopped: return error.description;
        case ChatErrorKind::disabled: return "Fallback not enabled";
    }
    return error.description;
}

bool StandingRefusal::note(const ChatResult& result) {
    if (!isStandingStatus(result.httpStatus)) {
        count_ = 0;
        return false;
    }
    auto said = std::to_string(result.httpStatus) + " " +
                platform::serviceFailureDetail(result.serviceMessage, result.bodyStart) + " " +
                platform::pageTitle(result.bodyStart, result.httpStatus).value_or("");
    count_ = said == last_ ? count_ + 1 : 1;
    last_ = std::move(said);
    return count_ >= kSteps;
}

}  // namespace tapwright

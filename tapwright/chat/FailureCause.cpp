#include "tapwright/chat/FailureCause.h"

#include "platform/ServiceFailure.h"

namespace tapwright {

std::optional<std::string> failureCauseLine(const ChatResult& result, std::string_view apiKey) {
    if (result.url.empty()) return std::nullopt;
    if (result.error &&
        (result.error->kind == ClientErrorKind::invalidUrl || result.error->kind == ClientErrorKind::fallbackDisabled))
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
        return line + (detail.empty() ? std::string(" (empty body)") : ": " + platform::withoutSecret(detail, apiKey));
    }
    if (!result.error)
        line += result.response ? ": the reply's content is empty" : ": the reply has no choices[0].message.content";
    return line;
}

}  // namespace tapwright

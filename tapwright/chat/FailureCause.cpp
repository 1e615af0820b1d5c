#include "tapwright/chat/FailureCause.h"

#include "platform/ServiceFailure.h"

namespace tapwright {

std::optional<std::string> failureCauseLine(const ChatResult& result, std::string_view apiKey) {
    if (result.url.empty()) return std::nullopt;
    if (result.error &&
        (result.error->kind == ClientErrorKind::invalidUrl || result.error->kind == ClientErrorKind::fallbackDisabled))
        return std::nullopt;

    const auto url = platform::urlForDisplay(result.url);
    std::string line;
    if (result.httpStatus == 0) {
        // Nothing answered: the existing line has the transport's words, this one where it tried.
        line = "Model service: no HTTP reply from " + url;
    } else {
        line = "Model service: HTTP " + std::to_string(result.httpStatus) + " from " + url;
        if (result.httpStatus >= 400) {
            // A body that is not JSON (a web server's 404 page) is described by its start, not by the parser.
            const auto detail = platform::serviceFailureDetail(result.serviceMessage, result.bodyStart);
            line += detail.empty() ? std::string(" (empty body)") : ": " + detail;
        } else if (!result.error) {
            line += result.response ? ": the reply's content is empty"
                                    : ": the reply has no choices[0].message.content";
        }
    }
    return platform::withoutSecret(line, apiKey);
}

}  // namespace tapwright

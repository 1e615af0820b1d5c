#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "tapwright/chat/ChatModel.h"

namespace tapwright {

// The line that says why a request to the model gave no usable reply, shown after the agent's own
// line ("API Error: ..." or "No response from model"): the HTTP status, what the service said and
// the URL that was tried, for example
//   Model service: HTTP 401 from https://host/v1/chat/completions: Incorrect API key provided (check PHONE_AGENT_API_KEY)
// A refusal a first setup meets (a wrong key, a base URL without /v1, an unknown model) ends with
// the settings to check; those are the main model's, whose requests are the only ones it describes.
// None when no request went out (the URL was unusable, the fallback is off). The key is never
// shown, even when the service quotes it.
std::optional<std::string> failureCauseLine(const ChatResult& result, std::string_view apiKey);

// What the agent prints after "API Error: " for a failed request. None when the request did not
// fail, and for a reply without choices[0].message.content or with the service's refusal in it:
// the agent then says there was no response, as for an empty one, and the cause line says why.
// A new kind of failure is one more line here.
//   API Error: the reply is not JSON (HTTP 502)
std::optional<std::string> apiErrorText(const ChatResult& result);

// Tells when the service has refused the same request in the same words (status and message)
// kSteps steps in a row, with a status no later step can change (400, 401, 403, 404, 413, 422):
// a wrong key, model or body stays wrong, and each further step would upload a screenshot for the
// same answer. Any other outcome starts the count again.
class StandingRefusal {
public:
    static constexpr int kSteps = 3;
    // Notes one step's outcome; true once the same refusal has come kSteps times in a row.
    bool note(const ChatResult& result);

private:
    std::string last_;
    int count_ = 0;
};

}  // namespace tapwright

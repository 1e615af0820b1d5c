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

// What the agent prints after "API Error: " for a failed request. None for a plain reply without
// choices[0].message.content: the agent then says there was no response, as for an empty one.
// A new kind of failure is one more line here.
std::optional<std::string> apiErrorText(const platform::ChatError& error);

}  // namespace tapwright

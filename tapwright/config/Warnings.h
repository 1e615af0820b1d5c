#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "tapwright/config/Config.h"

namespace tapwright {

// Warnings tapwright shows about its settings: texts in one place.

// Settings that will make every model request fail, said once at start instead of only as an
// error on every step. None when the run will send no request (no steps) or the address looks
// usable. Never shows the key.
//   Warning: PHONE_AGENT_BASE_URL is empty; set it to the service's address, such as https://api.openai.com/v1
//   Warning: PHONE_AGENT_BASE_URL has no scheme (http:// or https://): api.openai.com/v1
//   Warning: PHONE_AGENT_BASE_URL ends with "/": requests go to https://host/v1//chat/completions
std::optional<std::string> baseUrlWarning(const Config& config);

}  // namespace tapwright

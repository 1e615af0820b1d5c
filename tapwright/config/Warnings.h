#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One line for each model service reached over plain http:// at a host other than this machine
// (localhost, 127.x.x.x, ::1): the key would cross the network unencrypted. Only the scheme and the
// host's name are looked at, not where the name leads. None when the run sends no request.
//   Warning: PHONE_AGENT_BASE_URL uses http:// to models.example, another machine: the API key would travel unencrypted
std::vector<std::string> plainHttpWarnings(const Config& config);

// One line for each number or switch set to a value it cannot take, said once at start as the
// screenshot keys' are (ScreenshotSettings::warnings); an empty value counts as not set. A number
// so set is ignored and keeps its default; a switch is read as false, as it always has been.
//   Warning: PHONE_AGENT_ADB_TIMEOUT_SECONDS=1.5 ignored (expected a whole number of seconds above zero)
//   Warning: PHONE_AGENT_ENABLE_THINKING=yes read as false (expected true or false)
std::vector<std::string> settingWarnings(const std::map<std::string, std::string>& values);

}  // namespace tapwright

#pragma once
#include <string>
#include <string_view>

namespace platform {

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);

}  // namespace platform

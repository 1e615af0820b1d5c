#pragma once
#include <string_view>

namespace platform {

// The version of both programs, named in the User-Agent of their requests.
inline constexpr std::string_view kVersion = "1.0.0";

}  // namespace platform

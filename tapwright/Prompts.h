#pragma once
#include <string_view>

namespace tapwright {

// Every text the agent sends to a model lives in Prompts.cpp, as UTF-8 raw string literals.

// The action-format block of the system prompt; the fallback parser sends it unchanged.
extern const std::string_view kActionFormatBlock;

}  // namespace tapwright

#pragma once
#include <string>
#include <string_view>

namespace tapwright {

// Every text the agent sends to a model lives in Prompts.cpp, as UTF-8 raw string literals.

// The action-format block of the system prompt; the fallback parser sends it unchanged.
extern const std::string_view kActionFormatBlock;

}  // namespace tapwright

namespace tapwright {

// The fallback model's system message and the user prompt that asks it to restate `reply`.
extern const std::string_view kFallbackSystemPrompt;
std::string fallbackUserPrompt(std::string_view reply);

}  // namespace tapwright

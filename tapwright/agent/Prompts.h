#pragma once
#include <array>
#include <string>
#include <string_view>

namespace tapwright {

// Every text the agent sends to a model lives in Prompts.cpp, as UTF-8 raw string literals.

// The system prompt is kDatePrefix, the date, a space, the weekday, kSystemPromptIntro,
// kActionFormatBlock, a line feed and kRulesBlock.
extern const std::string_view kDatePrefix;
// Indexed by weekday number - 1 (1 = Sunday ... 7 = Saturday).
extern const std::array<std::string_view, 7> kWeekdayNames;
extern const std::string_view kSystemPromptIntro;
// The action-format block of the system prompt; the fallback restatement sends it unchanged.
extern const std::string_view kActionFormatBlock;
extern const std::string_view kRulesBlock;

}  // namespace tapwright

namespace tapwright {

// The fallback model's system message and the user prompt that asks it to restate `reply`.
extern const std::string_view kFallbackSystemPrompt;
std::string fallbackUserPrompt(std::string_view reply);

}  // namespace tapwright

#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/TokenUsage.h"

namespace platform {

// The line with which tapwright ends a run whose replies reported token usage, and through which
// basketeer learns the run's totals from the agent's output when it has no trace to read:
//   "Tokens: 12345 prompt, 678 completion\n"
// Both sides use these two functions, so the text has one definition.
std::string tokenLine(const TokenUsage& total);

// The counts of the last line of `output` (line breaks and blanks at its end ignored) when that
// line is exactly a token line; none otherwise. Only the two main counts travel in the line.
std::optional<TokenUsage> parseTokenLine(std::string_view output);

}  // namespace platform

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

// The counts of the token line that ends `output`: its last line, exactly as tokenLine() writes it,
// with its line break and nothing after it; none otherwise. Only the two main counts travel in the
// line. tapwright prints each text of the model's (reasoning, an action, the finish message)
// followed by a blank line or by lines of its own, so such a text, even one that ends in a copy of
// the line, cannot end a whole run's output like this. A run stopped in the middle of streamed
// reasoning can: its output is not to be read here (see basketeer's TapwrightRunner).
std::optional<TokenUsage> parseTokenLine(std::string_view output);

}  // namespace platform

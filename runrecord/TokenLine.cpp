/*
 * Builds the closing console line from only the prompt and completion counts of a token total.
 */
#include "runrecord/TokenLine.h"

namespace runrecord {

std::string tokenLine(const platform::TokenUsage& total) {
    return "Tokens: " + std::to_string(total.promptTokens) + " prompt, " + std::to_string(total.completionTokens) +
           " completion\n";
}

}  // namespace runrecord

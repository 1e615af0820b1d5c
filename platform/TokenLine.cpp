#include "platform/TokenLine.h"

#include "platform/Text.h"

namespace platform {

namespace {

constexpr std::string_view kPrefix = "Tokens: ";
constexpr std::string_view kPromptSuffix = " prompt, ";
constexpr std::string_view kCompletionSuffix = " completion";

bool consume(std::string_view& text, std::string_view part) {
    if (!text.starts_with(part)) return false;
    text.remove_prefix(part.size());
    return true;
}

// ASCII digits (no sign) within 64 bits.
std::optional<std::int64_t> consumeCount(std::string_view& text) {
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
    if (length == 0) return std::nullopt;
    const auto count = parseInt64(text.substr(0, length));
    text.remove_prefix(length);
    return count;
}

}  // namespace

std::string tokenLine(const TokenUsage& total) {
    return std::string(kPrefix) + std::to_string(total.promptTokens) + std::string(kPromptSuffix) +
           std::to_string(total.completionTokens) + std::string(kCompletionSuffix) + "\n";
}

std::optional<TokenUsage> parseTokenLine(std::string_view output) {
    // Exactly as tokenLine() ends the output: its line break last, nothing after it, and a line of
    // its own. Every text of the model's that tapwright prints is followed by a blank line or by
    // lines of tapwright's own, so a model's text cannot end the output this way.
    if (!output.ends_with('\n')) return std::nullopt;
    output.remove_suffix(1);
    const auto lineBreak = output.find_last_of('\n');
    std::string_view line = lineBreak == std::string_view::npos ? output : output.substr(lineBreak + 1);

    if (!consume(line, kPrefix)) return std::nullopt;
    const auto prompt = consumeCount(line);
    if (!prompt || !consume(line, kPromptSuffix)) return std::nullopt;
    const auto completion = consumeCount(line);
    if (!completion || line != kCompletionSuffix) return std::nullopt;
    TokenUsage usage;
    usage.promptTokens = *prompt;
    usage.completionTokens = *completion;
    return usage;
}

}  // namespace platform

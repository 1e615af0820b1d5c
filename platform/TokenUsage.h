#pragma once
#include <cstdint>
#include <optional>

namespace platform {

// Token counts a chat-completions service reports in a reply's "usage" member. Services differ
// in which details they send, so every detail is optional; the two main counts default to 0.
struct TokenUsage {
    std::int64_t promptTokens = 0;      // usage.prompt_tokens
    std::int64_t completionTokens = 0;  // usage.completion_tokens
    std::optional<std::int64_t> cachedTokens;     // usage.prompt_tokens_details.cached_tokens
    std::optional<std::int64_t> reasoningTokens;  // usage.completion_tokens_details.reasoning_tokens

    TokenUsage& operator+=(const TokenUsage& other) {
        promptTokens += other.promptTokens;
        completionTokens += other.completionTokens;
        if (other.cachedTokens) cachedTokens = cachedTokens.value_or(0) + *other.cachedTokens;
        if (other.reasoningTokens) reasoningTokens = reasoningTokens.value_or(0) + *other.reasoningTokens;
        return *this;
    }
};

// The one token sum: `usage` added to `total` when the reply reported any. A total stays absent
// until some usage was reported, so "none reported" is told apart from zero.
inline void addTokens(std::optional<TokenUsage>& total, const std::optional<TokenUsage>& usage) {
    if (!usage) return;
    if (!total) total.emplace();
    *total += *usage;
}

}  // namespace platform

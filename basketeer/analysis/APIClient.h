#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Http.h"

namespace basketeer {

struct ChatMessage {
    std::string role;  // "system" or "user"
    std::string content;
};

struct AnalysisReply {
    std::string content;
    std::optional<std::string> reasoningContent;
};

using StreamCallback = std::function<void(std::string_view piece, bool isReasoning)>;

// What the analysis stages need from the text model; tests stand in for it.
class AnalysisModel {
public:
    virtual ~AnalysisModel() = default;
    // Blocks until the reply is complete; none on failure (already reported on standard error).
    // A stream callback selects streaming.
    virtual std::optional<AnalysisReply> chatCompletions(const std::vector<ChatMessage>& messages, double temperature,
                                                         int maxTokens, const StreamCallback& streamCallback = {}) = 0;
};

class APIClient final : public AnalysisModel {
public:
    APIClient(std::string model, std::string baseURL, std::string apiKey, bool enableThinking,
              std::int64_t maxReasoningKB, platform::HttpClient& http);
    std::optional<AnalysisReply> chatCompletions(const std::vector<ChatMessage>& messages, double temperature,
                                                 int maxTokens, const StreamCallback& streamCallback = {}) override;

    // The cap on streamed reasoning in UTF-8 bytes; 0 means none. A cap too large for 64 bits is clamped.
    std::int64_t maxReasoningBytes() const { return maxReasoningBytes_; }

private:
    struct AttemptResult {
        enum class Kind { success, failed, reasoningOverflow };
        Kind kind = Kind::failed;
        AnalysisReply reply;  // set on success
    };
    struct StreamOutcome {
        bool isReasoningOverflow = false;
        std::optional<AnalysisReply> result;
    };

    AttemptResult attemptChatCompletions(const std::vector<ChatMessage>& messages, double temperature, int maxTokens,
                                         const StreamCallback& streamCallback,
                                         std::optional<bool> enableThinkingOverride);
    StreamOutcome chatCompletionsStreaming(const platform::HttpRequest& request, const StreamCallback& streamCallback,
                                           std::int64_t maxReasoningBytes);
    AttemptResult plainChatCompletions(const platform::HttpRequest& request);

    std::string model_;
    std::string baseURL_;
    std::string apiKey_;
    bool enableThinking_;
    std::int64_t maxReasoningBytes_;
    platform::HttpClient& http_;
};

}  // namespace basketeer

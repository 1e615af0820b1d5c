#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "basketeer/analysis/AnalysisModel.h"
#include "platform/ChatCompletions.h"
#include "platform/Http.h"

namespace basketeer {

// The analysis model over the shared chat-completions exchange. It builds the request body, writes
// it and every failure to the console it was given, and caps streamed reasoning: a reply with
// thinking on whose reasoning passes the cap is cancelled and asked once more with thinking off.
class APIClient final : public AnalysisModel {
public:
    APIClient(std::string model, std::string baseURL, std::string apiKey, bool enableThinking,
              std::int64_t maxReasoningKB, platform::HttpClient& http, std::ostream& console);
    AnalysisResult chatCompletions(const std::vector<ChatMessage>& messages, double temperature, int maxTokens,
                                   const StreamCallback& streamCallback = {}) override;

    // The cap on streamed reasoning in UTF-8 bytes; 0 means none. A cap too large for 64 bits is clamped.
    std::int64_t maxReasoningBytes() const { return maxReasoningBytes_; }

private:
    AnalysisResult attempt(const std::vector<ChatMessage>& messages, double temperature, int maxTokens,
                           const StreamCallback& streamCallback, bool thinking);
    AnalysisResult failure(AnalysisResult result, AnalysisError::Kind kind, std::string text);

    std::string model_;
    platform::ChatEndpoint endpoint_;
    bool enableThinking_;
    std::int64_t maxReasoningBytes_;
    platform::ChatCompletionsClient chat_;
    std::ostream& console_;
};

}  // namespace basketeer

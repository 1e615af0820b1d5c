#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/ChatCompletions.h"
#include "platform/TokenUsage.h"

namespace basketeer {

struct ChatMessage {
    std::string role;  // "system" or "user"
    std::string content;
};

// One analysis request's outcome is the platform's chat result, as in tapwright: a reply (content,
// reasoning, token counts) or an error, with what the service said about a failure. The client
// words and prints each failure (APIClient.h); the stages only see that no reply came.
using AnalysisReply = platform::ChatReply;
using AnalysisResult = platform::ChatResult;

// Receives each non-empty piece of a streamed reply as it arrives.
using StreamCallback = decltype(platform::ChatStreaming::onPiece);

// What the analysis stages need from the text model; tests stand in for it.
class AnalysisModel {
public:
    virtual ~AnalysisModel() = default;
    // Blocks until the reply is complete. A stream callback selects streaming.
    virtual AnalysisResult chatCompletions(const std::vector<ChatMessage>& messages, double temperature, int maxTokens,
                                           const StreamCallback& streamCallback = {}) = 0;
};

}  // namespace basketeer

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

struct AnalysisReply {
    std::string content;
    std::optional<std::string> reasoningContent;
    std::optional<platform::TokenUsage> usage;  // when the service reported it
};

// Why a request gave no reply. The client has already written `text` (when there is one) to its console.
struct AnalysisError {
    enum class Kind {
        invalidUrl,         // the base URL does not make a URL; nothing was sent
        transport,          // the exchange failed (connection, time-out, Ctrl-C)
        emptyReply,         // a plain reply without a body; nothing is printed for it
        notJson,            // a plain reply that is not JSON
        unexpectedShape,    // a plain JSON reply without choices[0].message.content
        streamTooLarge,     // a streamed reply passed the size cap
        reasoningOverflow,  // the streamed reasoning passed the cap with no retry left
    };
    Kind kind = Kind::transport;
    std::string text;  // the line printed for it, without its newline
};

// The outcome of one analysis request: exactly one of reply and error. What the service said
// about a failure is kept either way, for the caller to name the cause.
struct AnalysisResult {
    std::optional<AnalysisReply> reply;
    std::optional<AnalysisError> error;
    long httpStatus = 0;                        // 0 when no status line arrived
    std::optional<std::string> serviceMessage;  // error.message (or message) of a JSON error body
};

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

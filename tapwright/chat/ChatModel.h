#pragma once
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/ChatCompletions.h"

namespace tapwright {

// One reply of the vision or fallback model: content, reasoning (absent when the service sent
// none; an empty string stays empty) and the token counts when the service reported them.
using ChatResponse = platform::ChatReply;

// Receives each non-empty streamed piece as it arrives; isReasoning tells reasoning from content.
using StreamCallback = decltype(platform::ChatStreaming::onPiece);

enum class ClientErrorKind {
    invalidUrl,        // the base URL does not make a URL; nothing was sent
    noData,            // a plain reply without a body
    notJson,           // a plain reply whose body is not JSON
    streamTooLarge,    // a streamed reply passed the size cap and was cut off
    transport,         // the exchange failed (connection, time-out, Ctrl-C)
    fallbackDisabled,  // the fallback model was asked for while it is switched off; nothing was sent
};

// What went wrong, with the text the agent prints after "API Error: ".
struct ClientError {
    ClientErrorKind kind = ClientErrorKind::transport;
    std::string description;
};

// The outcome of one request: a response, an error, or neither (a plain reply without
// choices[0].message.content, such as a service's error object). What the exchange learnt about
// a failure stays here for whoever names its cause.
struct ChatResult {
    std::optional<ChatResponse> response;
    std::optional<ClientError> error;
    std::string url;                            // the URL that was tried; empty when none was
    long httpStatus = 0;                        // 0 when no status line arrived
    std::optional<std::string> serviceMessage;  // the message of a JSON error body
    std::string bodyStart;                      // the first bytes of a reply with status >= 400
};

// What the agent needs from the chat-completions services: the vision model for each step and the
// text-only fallback model that restates an unreadable reply.
class ChatModel {
public:
    virtual ~ChatModel() = default;
    // One request to the main (vision) model; streamed when onPiece is set, which then sees every
    // piece on the calling thread. Blocks until the exchange has ended.
    virtual ChatResult sendChat(const nlohmann::json& messages, const StreamCallback& onPiece = {}) = 0;
    // One plain request to the fallback model. Blocks until the exchange has ended.
    virtual ChatResult sendChatUsingFallback(const nlohmann::json& messages) = 0;
};

}  // namespace tapwright

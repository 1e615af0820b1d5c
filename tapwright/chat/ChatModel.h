#pragma once
#include <optional>
#include <string>
#include <string_view>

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

// A picture sent inside the messages as a data URL ("data:<mimeType>;base64,<Base64 of bytes>"),
// standing wherever a string of the messages equals `placeholder`. The messages then carry the few
// bytes of the placeholder instead of megabytes of Base64, and whoever writes the request can put
// the Base64 straight into it. All three views are borrowed for the call.
struct InlineImage {
    std::string_view placeholder;
    std::string_view mimeType;  // "image/png" or "image/jpeg"
    std::string_view bytes;
};

// "data:<mimeType>;base64,": what comes before the Base64 in the image's URL.
std::string dataUrlPrefix(std::string_view mimeType);

// The messages with the image's whole data URL in place of its placeholder: the straightforward
// form of what is sent, for a model that has no better way.
nlohmann::json withInlineImage(const nlohmann::json& messages, const InlineImage& image);

// What the agent needs from the chat-completions services: the vision model for each step and the
// text-only fallback model that restates an unreadable reply.
class ChatModel {
public:
    virtual ~ChatModel() = default;
    // One request to the main (vision) model; streamed when onPiece is set, which then sees every
    // piece on the calling thread. Blocks until the exchange has ended.
    virtual ChatResult sendChat(const nlohmann::json& messages, const StreamCallback& onPiece = {}) = 0;
    // The same request with `image` in place of its placeholder. By default the data URL is put
    // into a copy of the messages (withInlineImage) and handed to sendChat.
    virtual ChatResult sendChatWithImage(const nlohmann::json& messages, const InlineImage& image,
                                         const StreamCallback& onPiece = {});
    // One plain request to the fallback model. Blocks until the exchange has ended.
    virtual ChatResult sendChatUsingFallback(const nlohmann::json& messages) = 0;
};

}  // namespace tapwright

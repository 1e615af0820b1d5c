#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/ChatCompletions.h"

namespace tapwright {

// Receives each non-empty streamed piece as it arrives; isReasoning tells reasoning from content.
using StreamCallback = decltype(platform::ChatStreaming::onPiece);

// The outcome of one request, as the platform's exchange gives it: a reply or an error, with what
// the service said about a failure kept for whoever names its cause. The agent words each kind
// where it prints it (FailureCause.h).
using ChatResult = platform::ChatResult;
using ChatErrorKind = platform::ChatErrorKind;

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

#include "tapwright/chat/ModelClient.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/JsonSplice.h"

namespace tapwright {

namespace {

// Messages may carry text the model or the screen produced; invalid UTF-8 must not throw.
std::string encodeBody(const nlohmann::json& body) { return platform::dumpJson(body); }

}  // namespace

ModelClient::ModelClient(ModelSettings settings, platform::HttpClient& http, std::chrono::milliseconds stallTimeout)
    : settings_(std::move(settings)), chat_(http), stallTimeout_(stallTimeout) {}

std::string ModelClient::mainBody(const nlohmann::json& messages, bool streamed, const InlineImage* image) const {
    nlohmann::json body = {
        {"model", settings_.model},
        {"messages", messages},
        {"max_tokens", 4096},
        {"temperature", 0.0},
        {"top_p", 0.1},
        {"frequency_penalty", 0.2},
        {"enable_thinking", settings_.enableThinking},
    };
    if (streamed) body["stream"] = true;
    if (!image) return encodeBody(body);
    // The tree holds only the placeholder; the Base64 is written once, into the body's own buffer.
    return platform::dumpWithSplicedBase64(body, image->placeholder, dataUrlPrefix(image->mimeType), image->bytes);
}

std::string ModelClient::fallbackBody(const nlohmann::json& messages) const {
    const nlohmann::json body = {
        {"model", settings_.fallbackModel},
        {"messages", messages},
        {"max_tokens", 4096},
        {"temperature", 0.0},
    };
    return encodeBody(body);
}

ChatResult ModelClient::sendChat(const nlohmann::json& messages, const StreamCallback& onPiece) {
    return sendMain(mainBody(messages, static_cast<bool>(onPiece)), onPiece);
}

ChatResult ModelClient::sendChatWithImage(const nlohmann::json& messages, const InlineImage& image,
                                          const StreamCallback& onPiece) {
    return sendMain(mainBody(messages, static_cast<bool>(onPiece), &image), onPiece);
}

ChatResult ModelClient::sendMain(std::string body, const StreamCallback& onPiece) {
    const platform::ChatEndpoint& endpoint = settings_.main;
    const auto limit = settings_.requestTimeout;
    if (!onPiece) return chat_.send(endpoint, std::move(body), nullptr, stallTimeout_, limit);
    const platform::ChatStreaming streaming{onPiece, {}};
    return chat_.send(endpoint, std::move(body), &streaming, stallTimeout_, limit);
}

ChatResult ModelClient::sendChatUsingFallback(const nlohmann::json& messages) {
    if (!settings_.fallbackEnabled) {
        ChatResult off;
        off.error = platform::ChatError{ChatErrorKind::disabled, {}};
        return off;
    }
    const platform::ChatEndpoint& endpoint = settings_.fallback;
    return chat_.send(endpoint, fallbackBody(messages), nullptr, stallTimeout_, settings_.requestTimeout);
}

}  // namespace tapwright

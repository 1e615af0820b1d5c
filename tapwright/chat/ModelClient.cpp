#include "tapwright/chat/ModelClient.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/JsonSplice.h"

namespace tapwright {

namespace {

// Messages may carry text the model or the screen produced; invalid UTF-8 must not throw.
std::string encodeBody(const nlohmann::json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ChatResult failure(ClientErrorKind kind, std::string description) {
    ChatResult result;
    result.error = ClientError{kind, std::move(description)};
    return result;
}

// The exchange's outcome in the agent's terms. A plain reply without the expected members is
// neither a response nor an error: the agent then says there was no response.
ChatResult fromExchange(platform::ChatResult exchange) {
    using platform::ChatErrorKind;
    ChatResult result;
    result.url = std::move(exchange.url);
    result.httpStatus = exchange.httpStatus;
    result.serviceMessage = std::move(exchange.serviceMessage);
    result.bodyStart = std::move(exchange.bodyStart);
    if (exchange.reply) {
        result.response = std::move(*exchange.reply);
        return result;
    }
    const auto& error = *exchange.error;
    switch (error.kind) {
        case ChatErrorKind::unexpectedShape: break;
        case ChatErrorKind::invalidUrl: result.error = ClientError{ClientErrorKind::invalidUrl, "Invalid URL"}; break;
        case ChatErrorKind::emptyReply: result.error = ClientError{ClientErrorKind::noData, "No data received"}; break;
        case ChatErrorKind::notJson: result.error = ClientError{ClientErrorKind::notJson, error.description}; break;
        case ChatErrorKind::streamTooLarge:
            result.error = ClientError{ClientErrorKind::streamTooLarge, "Streamed reply too large"};
            break;
        // The agent sets no stop test, so a stopped stream can only be a transfer that ended early.
        case ChatErrorKind::transport:
        case ChatErrorKind::stopped: result.error = ClientError{ClientErrorKind::transport, error.description}; break;
    }
    return result;
}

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
    if (!onPiece) return fromExchange(chat_.send(endpoint, std::move(body), nullptr, stallTimeout_, limit));
    const platform::ChatStreaming streaming{onPiece, {}};
    return fromExchange(chat_.send(endpoint, std::move(body), &streaming, stallTimeout_, limit));
}

ChatResult ModelClient::sendChatUsingFallback(const nlohmann::json& messages) {
    if (!settings_.fallbackEnabled) return failure(ClientErrorKind::fallbackDisabled, "Fallback not enabled");
    const platform::ChatEndpoint& endpoint = settings_.fallback;
    return fromExchange(
        chat_.send(endpoint, fallbackBody(messages), nullptr, stallTimeout_, settings_.requestTimeout));
}

}  // namespace tapwright

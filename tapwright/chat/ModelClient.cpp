#include "tapwright/chat/ModelClient.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/JsonSplice.h"

namespace tapwright {

namespace {

// Messages may carry text the model or the screen produced; invalid UTF-8 must not throw.
std::string encodeBody(const nlohmann::json& body) { return platform::dumpJson(body); }

}  // namespace

ModelClient::ModelClient(ModelSettings settings, platform::HttpClient& http, std::chrono::milliseconds stallTimeout,
                         std::ostream* console)
    : settings_(std::move(settings)),
      chat_(http, settings_.userAgent, settings_.trust),
      stallTimeout_(stallTimeout),
      console_(console) {}

std::string ModelClient::memberNotice(const platform::OptionalMembers::Change& change) {
    if (change.sendFalse) return "Model service: wants " + change.member + " false; it is sent as false from now on";
    return "Model service: refuses the request member " + change.member + "; it is left out from now on";
}

nlohmann::json ModelClient::mainBodyTree(const nlohmann::json& messages, bool streamed) const {
    nlohmann::json body = {
        {"model", settings_.model},
        {"messages", messages},
        {"max_tokens", 4096},
        {"temperature", 0.0},
        {"top_p", 0.1},
        {"frequency_penalty", 0.2},
        {"enable_thinking", settings_.enableThinking},
    };
    if (streamed) {
        body["stream"] = true;
        // Many services report token usage in a stream only when asked.
        body["stream_options"] = {{"include_usage", true}};
    }
    optional_.applyTo(body);
    return body;
}

std::string ModelClient::mainBody(const nlohmann::json& messages, bool streamed, const InlineImage* image) const {
    const nlohmann::json body = mainBodyTree(messages, streamed);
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
    return sendMain(messages, onPiece, nullptr);
}

ChatResult ModelClient::sendChatWithImage(const nlohmann::json& messages, const InlineImage& image,
                                          const StreamCallback& onPiece) {
    return sendMain(messages, onPiece, &image);
}

ChatResult ModelClient::sendMain(const nlohmann::json& messages, const StreamCallback& onPiece,
                                 const InlineImage* image) {
    const platform::ChatEndpoint& endpoint = settings_.main;
    const auto limit = settings_.requestTimeout;
    const bool streamed = static_cast<bool>(onPiece);
    const platform::ChatStreaming streaming{onPiece, {}};
    // Each refusal of a member changes one member for good, so this ends after a few rounds.
    for (;;) {
        auto result = chat_.send(endpoint, mainBody(messages, streamed, image), streamed ? &streaming : nullptr,
                                 stallTimeout_, limit);
        // The members as this request carried them (the messages play no part in a refusal of a member).
        const auto change = optional_.learnFrom(result, mainBodyTree(nlohmann::json::array(), streamed));
        if (!change) return result;
        if (console_) *console_ << memberNotice(*change) << "\n";
    }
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

#include "platform/ChatCompletions.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/ServerSentEvents.h"

namespace platform {

namespace {

// Enough of an error body to find the service's message or show its beginning.
constexpr std::size_t kKeptErrorBodyBytes = 64u << 10;

// Whether the text, past leading white space, begins a JSON object (and so is no event stream).
bool isJsonObjectText(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && text[start] == '{';
}

ChatResult failure(ChatResult result, ChatErrorKind kind, std::string description = {}) {
    result.error = ChatError{kind, std::move(description)};
    return result;
}

// error.message, or a top-level message, of a JSON error body.
std::optional<std::string> serviceMessageOf(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    if (const auto error = json.find("error"); error != json.end() && error->is_object()) {
        if (const auto message = error->find("message"); message != error->end() && message->is_string())
            return message->get<std::string>();
    }
    if (const auto message = json.find("message"); message != json.end() && message->is_string())
        return message->get<std::string>();
    return std::nullopt;
}

// What a failed status said: kept on every outcome, so a caller can name the cause later.
void noteStatus(ChatResult& result, long status, std::string_view body) {
    result.httpStatus = status;
    if (status < 400) return;
    result.bodyStart = std::string(body.substr(0, kKeptErrorBodyBytes));
    result.serviceMessage = serviceMessageOf(body);
}

// A whole JSON reply: a completion, or (below 400) a refusal in an "error" member.
ChatResult readCompletion(std::string_view body, ChatResult result) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return failure(std::move(result), ChatErrorKind::notJson, e.what());
    }
    auto text = readChatReply(json);
    if (!text) {
        if (auto refusal = readRefusal(json); refusal && result.httpStatus < 400) {
            result.serviceMessage = std::move(refusal);
            return failure(std::move(result), ChatErrorKind::refused);
        }
        return failure(std::move(result), ChatErrorKind::unexpectedShape);
    }
    result.reply = ChatReply{std::move(text->content), std::move(text->reasoning), readTokenUsage(json)};
    return result;
}

ChatResult sendPlain(HttpClient& http, const HttpRequest& request, ChatResult result) {
    const auto response = http.post(request);
    noteStatus(result, response.status, response.body);
    result.untrustedCertificate = response.untrustedCertificate;
    if (response.transportError) return failure(std::move(result), ChatErrorKind::transport, *response.transportError);
    if (response.body.empty()) return failure(std::move(result), ChatErrorKind::emptyReply);
    return readCompletion(response.body, std::move(result));
}

ChatResult sendStreamed(HttpClient& http, const HttpRequest& request, const ChatStreaming& streaming,
                        ChatResult result) {
    SseEventSplitter splitter;
    ChatReply soFar;  // reasoning is set once its first non-empty piece arrives
    std::string errorBody;  // the raw start of the stream, read only when the status says failure
    // The whole body, kept only until the first usable event: a service that ignores "stream": true
    // answers with one JSON completion instead.
    std::string wholeBody;
    bool eventSeen = false;
    bool stopped = false;
    bool tooLarge = false;

    const auto takePiece = [&](std::string_view piece, bool isReasoning) {
        if (isReasoning) {
            if (!soFar.reasoning) soFar.reasoning.emplace();
            *soFar.reasoning += piece;
        } else {
            soFar.content += piece;
        }
        if (streaming.onPiece) streaming.onPiece(piece, isReasoning);
        if (!streaming.stopNow) return true;
        stopped = streaming.stopNow(soFar);
        return !stopped;
    };
    const auto onDelta = [&](const ChatDelta& delta) {
        if (!eventSeen) {
            eventSeen = true;
            wholeBody = std::string();
        }
        // A refusal ends the reply: whatever came before it is not an answer.
        if (delta.refusal) {
            result.serviceMessage = delta.refusal;
            stopped = true;
            return false;
        }
        if (delta.usage) soFar.usage = delta.usage;
        if (!delta.reasoning.empty() && !takePiece(delta.reasoning, true)) return false;
        if (!delta.content.empty() && !takePiece(delta.content, false)) return false;
        return true;
    };
    // Once the caller has said stop nothing more is read, not even the rest of the chunk at hand.
    const auto onEvent = [&](std::string_view event) {
        if (!stopped) forEachChatDelta(event, onDelta);
    };
    const auto onChunk = [&](std::string_view chunk) {
        if (errorBody.size() < kKeptErrorBodyBytes)
            errorBody.append(chunk.substr(0, kKeptErrorBodyBytes - errorBody.size()));
        if (!eventSeen) wholeBody.append(chunk);
        splitter.feed(chunk, onEvent);
        const std::size_t held = soFar.content.size() + (soFar.reasoning ? soFar.reasoning->size() : 0) +
                                 splitter.pendingBytes() + wholeBody.size();
        if (!stopped && held > ChatCompletionsClient::kMaxStreamedBytes) tooLarge = true;
        return !stopped && !tooLarge;
    };

    const auto response = http.post(request, onChunk);
    // A last event without a blank line after it is still read, also before an error is reported.
    if (!stopped && !tooLarge) splitter.finish(onEvent);
    const auto refusal = result.serviceMessage;
    noteStatus(result, response.status, errorBody);
    result.untrustedCertificate = response.untrustedCertificate;
    if (refusal) {
        // The event's own words, even when the status line said failure too.
        result.serviceMessage = refusal;
        return failure(std::move(result), ChatErrorKind::refused);
    }
    if (stopped) return failure(std::move(result), ChatErrorKind::stopped);
    if (tooLarge) return failure(std::move(result), ChatErrorKind::streamTooLarge);
    if (response.transportError) return failure(std::move(result), ChatErrorKind::transport, *response.transportError);
    if (!eventSeen && response.status < 400 && isJsonObjectText(wholeBody)) {
        result = readCompletion(wholeBody, std::move(result));
        // Shown as a stream would have shown it, all at once.
        if (result.reply && streaming.onPiece) {
            if (result.reply->reasoning && !result.reply->reasoning->empty())
                streaming.onPiece(*result.reply->reasoning, true);
            if (!result.reply->content.empty()) streaming.onPiece(result.reply->content, false);
        }
        return result;
    }

    result.reply = std::move(soFar);
    return result;
}

}  // namespace

std::string chatCompletionsUrl(std::string_view baseURL) { return std::string(baseURL) + "/chat/completions"; }

ChatResult ChatCompletionsClient::send(const ChatEndpoint& endpoint, std::string body, const ChatStreaming* streaming,
                                       std::chrono::milliseconds stallTimeout,
                                       std::chrono::milliseconds totalTimeout) {
    ChatResult result;
    result.url = chatCompletionsUrl(endpoint.baseURL);
    if (!isValidUrl(result.url)) return failure(std::move(result), ChatErrorKind::invalidUrl);

    HttpRequest request;
    request.url = result.url;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + endpoint.apiKey}};
    if (!userAgent_.empty()) request.headers.emplace_back("User-Agent", userAgent_);
    request.trust = trust_;
    request.body = std::move(body);
    request.stallTimeout = stallTimeout;
    request.totalTimeout = totalTimeout;
    if (!streaming) return sendPlain(http_, request, std::move(result));
    return sendStreamed(http_, request, *streaming, std::move(result));
}

}  // namespace platform

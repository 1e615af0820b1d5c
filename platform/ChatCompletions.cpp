#include "platform/ChatCompletions.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/ServerSentEvents.h"

namespace platform {

namespace {

// Enough of an error body to find the service's message or show its beginning.
constexpr std::size_t kKeptErrorBodyBytes = 64u << 10;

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

ChatResult sendPlain(HttpClient& http, const HttpRequest& request, ChatResult result) {
    const auto response = http.post(request);
    noteStatus(result, response.status, response.body);
    if (response.transportError) return failure(std::move(result), ChatErrorKind::transport, *response.transportError);
    if (response.body.empty()) return failure(std::move(result), ChatErrorKind::emptyReply);

    nlohmann::json json;
    try {
        json = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception& e) {
        return failure(std::move(result), ChatErrorKind::notJson, e.what());
    }
    auto text = readChatReply(json);
    if (!text) return failure(std::move(result), ChatErrorKind::unexpectedShape);
    result.reply = ChatReply{std::move(text->content), std::move(text->reasoning), readTokenUsage(json)};
    return result;
}

ChatResult sendStreamed(HttpClient& http, const HttpRequest& request, const ChatStreaming& streaming,
                        ChatResult result) {
    SseEventSplitter splitter;
    ChatReply soFar;  // reasoning is set once its first non-empty piece arrives
    std::string errorBody;  // the raw start of the stream, read only when the status says failure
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
        splitter.feed(chunk, onEvent);
        const std::size_t held =
            soFar.content.size() + (soFar.reasoning ? soFar.reasoning->size() : 0) + splitter.pendingBytes();
        if (!stopped && held > ChatCompletionsClient::kMaxStreamedBytes) tooLarge = true;
        return !stopped && !tooLarge;
    };

    const auto response = http.post(request, onChunk);
    // A last event without a blank line after it is still read, also before an error is reported.
    if (!stopped && !tooLarge) splitter.finish(onEvent);
    noteStatus(result, response.status, errorBody);
    if (stopped) return failure(std::move(result), ChatErrorKind::stopped);
    if (tooLarge) return failure(std::move(result), ChatErrorKind::streamTooLarge);
    if (response.transportError) return failure(std::move(result), ChatErrorKind::transport, *response.transportError);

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
    request.body = std::move(body);
    request.stallTimeout = stallTimeout;
    request.totalTimeout = totalTimeout;
    if (!streaming) return sendPlain(http_, request, std::move(result));
    return sendStreamed(http_, request, *streaming, std::move(result));
}

}  // namespace platform

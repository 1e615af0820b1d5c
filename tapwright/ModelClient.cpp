/*
 * Sends chat requests to a /chat/completions endpoint and turns the replies into ChatResult
 * values. sendChat builds the body from the configuration and takes the whole-reply path, or the
 * streaming path when it is given a callback. sendChatUsingFallback uses the fallback model,
 * address and key with a smaller body. Both paths go through buildRequest, which checks the URL
 * and sets the headers, the encoded body and the stall timeout. Failures come back as ClientError
 * values holding a domain, a code and a description.
 */
#include "tapwright/ModelClient.h"

#include <utility>

#include "platform/ServerSentEvents.h"
#include "tapwright/Config.h"

namespace tapwright {

namespace {

// The domain of errors this file raises itself. Transport failures use "HTTP" and parse failures
// use "JSON", so the domain and the code must be read together: -1 appears under both "HTTP" and
// this domain.
constexpr const char* kDomain = "ModelClient";
// A streamed reply (or an unfinished event) beyond this size is cut off: far more than any
// real answer, small enough that a runaway stream cannot exhaust memory.
constexpr std::size_t kMaxStreamedBytes = 16u << 20;

ClientError invalidUrlError() { return {kDomain, -1, "Invalid URL"}; }
ClientError noDataError() { return {kDomain, -2, "No data received"}; }
ClientError fallbackDisabledError() { return {kDomain, -3, "Fallback not enabled"}; }
ClientError streamTooLargeError() { return {kDomain, -4, "Streamed reply too large"}; }
ClientError transportError(const std::string& description) { return {"HTTP", -1, description}; }

// A result with no response, carrying only the error.
ChatResult errorResult(ClientError error) { return {std::nullopt, std::move(error)}; }

// choices[0].message.content (a string) and, when it is a string, reasoning_content.
std::optional<ChatResponse> extractContentFromResponse(const nlohmann::json& json) {
    auto text = platform::readChatReply(json);
    if (!text) return std::nullopt;
    return ChatResponse{std::move(text->content), std::move(text->reasoning)};
}

// Messages may carry text the model or the screen produced; invalid UTF-8 must not throw.
std::string encodeBody(const nlohmann::json& body) {
    // An indent of -1 gives compact output. ensure_ascii false keeps non-ASCII text as UTF-8, and
    // replace puts U+FFFD in place of invalid bytes.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ModelClient::ModelClient(const Config& config, platform::HttpClient& http, std::chrono::milliseconds stallTimeout)
    : config_(config), http_(http), stallTimeout_(stallTimeout) {}

ChatResult ModelClient::sendChat(const nlohmann::json& messages, const StreamCallback& streamCallback) {
    // Only model and enable_thinking come from the configuration; the sampling settings are fixed.
    nlohmann::json body = {
        {"model", config_.model},
        {"messages", messages},
        {"max_tokens", 4096},
        {"temperature", 0.0},
        {"top_p", 0.1},
        {"frequency_penalty", 0.2},
        {"enable_thinking", config_.enableThinking},
    };
    if (!streamCallback) return sendChatInternal(config_.baseURL, config_.apiKey, body);
    // "stream" is set only on this path, so the whole-reply request never carries it.
    body["stream"] = true;
    return sendChatStreaming(config_.baseURL, config_.apiKey, body, streamCallback);
}

ChatResult ModelClient::sendChatUsingFallback(const nlohmann::json& messages) {
    // Returns an error before any request is built when the fallback is off.
    if (!config_.fallbackEnabled) return errorResult(fallbackDisabledError());
    const nlohmann::json body = {
        {"model", config_.fallbackModel},
        {"messages", messages},
        {"max_tokens", 4096},
        {"temperature", 0.0},
    };
    return sendChatInternal(config_.fallbackBaseURL, config_.fallbackAPIKey, body);
}

std::optional<platform::HttpRequest> ModelClient::buildRequest(const std::string& baseURL, const std::string& apiKey,
                                                               const nlohmann::json& body) const {
    platform::HttpRequest request;
    request.url = baseURL + "/chat/completions";
    if (!platform::isValidUrl(request.url)) return std::nullopt;
    // The key travels only in the Bearer Authorization header.
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey}};
    request.body = encodeBody(body);
    request.stallTimeout = stallTimeout_;
    return request;
}

ChatResult ModelClient::sendChatInternal(const std::string& baseURL, const std::string& apiKey,
                                         const nlohmann::json& body) {
    const auto request = buildRequest(baseURL, apiKey, body);
    if (!request) return errorResult(invalidUrlError());

    const auto reply = http_.post(*request);
    if (reply.transportError) return errorResult(transportError(*reply.transportError));
    // An empty body counts as no data, whatever the status.
    if (reply.body.empty()) return errorResult(noDataError());

    try {
        // The status code is not examined: an error object from the service simply has no choices.
        const auto json = nlohmann::json::parse(reply.body);
        // The error stays empty even when the JSON holds no readable reply, so a caller can get no
        // response and no error together.
        return {extractContentFromResponse(json), std::nullopt};
    } catch (const nlohmann::json::exception& e) {
        // e.id is the library's numeric error id; it is kept as the code under the domain "JSON".
        return errorResult({"JSON", e.id, e.what()});
    }
}

ChatResult ModelClient::sendChatStreaming(const std::string& baseURL, const std::string& apiKey,
                                          const nlohmann::json& body, const StreamCallback& streamCallback) {
    const auto request = buildRequest(baseURL, apiKey, body);
    if (!request) return errorResult(invalidUrlError());

    // The splitter gathers chunks into whole events. Content and reasoning build up separately,
    // and each piece also goes to the callback, flagged true for reasoning.
    platform::SseEventSplitter splitter;
    std::string content;
    std::string reasoning;
    bool tooLarge = false;

    const auto readEvent = [&](std::string_view event) {
        platform::forEachChatDelta(event, [&](const platform::ChatDelta& delta) {
            if (!delta.reasoning.empty()) {
                reasoning += delta.reasoning;
                streamCallback(delta.reasoning, true);
            }
            if (!delta.content.empty()) {
                content += delta.content;
                streamCallback(delta.content, false);
            }
            return true;
        });
    };
    const auto onChunk = [&](std::string_view chunk) {
        splitter.feed(chunk, readEvent);
        // Counts the kept text plus the splitter's unfinished bytes. Past 16 MiB, onChunk returns
        // false and sets tooLarge, which is checked first once post returns.
        if (content.size() + reasoning.size() + splitter.pendingBytes() > kMaxStreamedBytes) {
            tooLarge = true;
            return false;
        }
        return true;
    };

    const auto reply = http_.post(*request, onChunk);
    // Checked before the transport error, so a cut-off stream is reported as too large.
    if (tooLarge) return errorResult(streamTooLargeError());
    // A last event without a blank line after it is still read, also before an error is reported.
    splitter.finish(readEvent);
    if (reply.transportError) return errorResult(transportError(*reply.transportError));

    ChatResponse response{std::move(content), std::nullopt};
    // The reasoning stays none unless some delta carried it. Empty content is not treated as an
    // error.
    if (!reasoning.empty()) response.reasoning = std::move(reasoning);
    return {std::move(response), std::nullopt};
}

}  // namespace tapwright

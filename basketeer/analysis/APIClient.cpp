#include "basketeer/analysis/APIClient.h"

#include <iostream>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/ServerSentEvents.h"

namespace basketeer {

namespace {

constexpr std::int64_t kBytesPerKB = 1024;
// A streamed reply that never ends (or one event that never closes) must not take all memory.
constexpr std::size_t kMaxStreamedBytes = 16u << 20;

// A negative size means "no cap" just like 0; a size whose byte count does not fit is clamped.
std::int64_t reasoningCapBytes(std::int64_t maxReasoningKB) {
    if (maxReasoningKB <= 0) return 0;
    if (maxReasoningKB > std::numeric_limits<std::int64_t>::max() / kBytesPerKB) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return maxReasoningKB * kBytesPerKB;
}

std::string dumpJson(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The message text of a plain reply, when the reply has the chat-completions shape.
std::optional<AnalysisReply> readPlainReply(const nlohmann::json& reply) {
    auto text = platform::readChatReply(reply);
    if (!text) return std::nullopt;
    return AnalysisReply{std::move(text->content), std::move(text->reasoning)};
}

}  // namespace

APIClient::APIClient(std::string model, std::string baseURL, std::string apiKey, bool enableThinking,
                     std::int64_t maxReasoningKB, platform::HttpClient& http)
    : model_(std::move(model)),
      baseURL_(std::move(baseURL)),
      apiKey_(std::move(apiKey)),
      enableThinking_(enableThinking),
      maxReasoningBytes_(reasoningCapBytes(maxReasoningKB)),
      http_(http) {}

std::optional<AnalysisReply> APIClient::chatCompletions(const std::vector<ChatMessage>& messages, double temperature,
                                                        int maxTokens, const StreamCallback& streamCallback) {
    auto first = attemptChatCompletions(messages, temperature, maxTokens, streamCallback, std::nullopt);
    switch (first.kind) {
        case AttemptResult::Kind::success:
            return std::move(first.reply);
        case AttemptResult::Kind::failed:
            return std::nullopt;
        case AttemptResult::Kind::reasoningOverflow:
            break;
    }
    if (!enableThinking_) return std::nullopt;
    std::cerr << "\n⚠️ 推理内容超过 " << maxReasoningBytes_ / kBytesPerKB << "KB 上限，关闭思考模式重试...\n"
              << std::flush;
    // One retry only: with thinking off there is no cap left to exceed.
    auto retry = attemptChatCompletions(messages, temperature, maxTokens, streamCallback, false);
    if (retry.kind == AttemptResult::Kind::success) return std::move(retry.reply);
    return std::nullopt;
}

APIClient::AttemptResult APIClient::attemptChatCompletions(const std::vector<ChatMessage>& messages,
                                                           double temperature, int maxTokens,
                                                           const StreamCallback& streamCallback,
                                                           std::optional<bool> enableThinkingOverride) {
    const std::string url = baseURL_ + "/chat/completions";
    if (!platform::isValidUrl(url)) {
        std::cerr << "⚠️ API URL 无效: " << url << "\n" << std::flush;
        return {};
    }
    const bool thinking = enableThinkingOverride.value_or(enableThinking_);
    const bool streaming = static_cast<bool>(streamCallback);

    nlohmann::json body = nlohmann::json::object();
    body["model"] = model_;
    body["messages"] = nlohmann::json::array();
    for (const auto& message : messages) {
        body["messages"].push_back({{"role", message.role}, {"content", message.content}});
    }
    body["temperature"] = temperature;
    body["max_tokens"] = maxTokens;
    body["enable_thinking"] = thinking;
    if (streaming) body["stream"] = true;

    // The keys come out sorted: the default JSON object is an ordered map.
    std::cerr << (streaming ? "API Raw requestBody (streaming):\n" : "API Raw requestBody :\n") << dumpJson(body, 2)
              << "\n" << std::flush;

    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + apiKey_}, {"Content-Type", "application/json"}};
    request.body = dumpJson(body, -1);
    request.stallTimeout = std::chrono::seconds(60);

    if (!streaming) return plainChatCompletions(request);

    auto outcome = chatCompletionsStreaming(request, streamCallback, thinking ? maxReasoningBytes_ : 0);
    if (outcome.isReasoningOverflow) return {AttemptResult::Kind::reasoningOverflow, {}};
    if (outcome.result) return {AttemptResult::Kind::success, std::move(*outcome.result)};
    return {};
}

APIClient::AttemptResult APIClient::plainChatCompletions(const platform::HttpRequest& request) {
    const auto response = http_.post(request);
    if (response.transportError) {
        std::cerr << "API error: " << *response.transportError << "\n" << std::flush;
        return {};
    }
    if (!response.bodyReceived && response.body.empty()) return {};

    const auto reply = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) {
        std::cerr << "API error: The reply is not valid JSON.\n" << std::flush;
        return {};
    }
    auto result = readPlainReply(reply);
    if (!result) {
        std::cerr << "API error: Response structure mismatch\n" << std::flush;
        return {};
    }
    return {AttemptResult::Kind::success, std::move(*result)};
}

APIClient::StreamOutcome APIClient::chatCompletionsStreaming(const platform::HttpRequest& request,
                                                             const StreamCallback& streamCallback,
                                                             std::int64_t maxReasoningBytes) {
    platform::SseEventSplitter splitter;
    std::string content;
    std::string reasoning;
    bool overflow = false;
    bool tooLarge = false;

    const auto onDelta = [&](const platform::ChatDelta& delta) {
        if (!delta.reasoning.empty()) {
            reasoning += delta.reasoning;
            if (streamCallback) streamCallback(delta.reasoning, true);
            if (maxReasoningBytes >= 1 && reasoning.size() > static_cast<std::uint64_t>(maxReasoningBytes)) {
                overflow = true;
                return false;
            }
        }
        if (!delta.content.empty()) {
            content += delta.content;
            if (streamCallback) streamCallback(delta.content, false);
        }
        return true;
    };
    // Once the cap is passed nothing more is read, not even the rest of the chunk at hand.
    const auto onEvent = [&](std::string_view event) {
        if (!overflow) platform::forEachChatDelta(event, onDelta);
    };

    const auto response = http_.post(request, [&](std::string_view chunk) {
        splitter.feed(chunk, onEvent);
        if (!overflow && content.size() + reasoning.size() + splitter.pendingBytes() > kMaxStreamedBytes)
            tooLarge = true;
        return !overflow && !tooLarge;
    });
    if (!overflow && !tooLarge) splitter.finish(onEvent);
    if (overflow) return {true, std::nullopt};
    if (tooLarge) {
        std::cerr << "API streaming error: The streamed reply is too large.\n" << std::flush;
        return {};
    }
    if (response.transportError) {
        std::cerr << "API streaming error: " << *response.transportError << "\n" << std::flush;
        return {};
    }
    return {false, AnalysisReply{std::move(content), reasoning.empty() ? std::nullopt
                                                                       : std::optional<std::string>(reasoning)}};
}

}  // namespace basketeer

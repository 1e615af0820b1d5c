#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Http.h"

namespace tapwright {

struct Config;

struct ChatResponse {
    std::string content;
    std::optional<std::string> reasoning;
};

// Errors made by the client carry the domain "ModelClient" (codes -1, -2, -3); transport and
// decoding errors are passed through with their own domain and description.
struct ClientError {
    std::string domain;
    int code = 0;
    std::string description;
};

// The outcome of one request: a response, an error, or neither (a reply without the expected members).
struct ChatResult {
    std::optional<ChatResponse> response;
    std::optional<ClientError> error;
};

// Receives each non-empty streamed piece; isReasoning tells reasoning from content.
using StreamCallback = std::function<void(std::string_view piece, bool isReasoning)>;

// What the agent and the fallback parser need from a chat-completions service.
class ChatClient {
public:
    virtual ~ChatClient() = default;
    // One request to the main (vision) model; streamed when streamCallback is set. Blocks until
    // the exchange has ended and returns exactly one outcome.
    virtual ChatResult sendChat(const nlohmann::json& messages, const StreamCallback& streamCallback = {}) = 0;
    // One plain request to the fallback model.
    virtual ChatResult sendChatUsingFallback(const nlohmann::json& messages) = 0;
};

class ModelClient final : public ChatClient {
public:
    // stallTimeout is the longest time without progress; only tests pass a shorter one.
    ModelClient(const Config& config, platform::HttpClient& http,
                std::chrono::milliseconds stallTimeout = std::chrono::seconds(60));
    ChatResult sendChat(const nlohmann::json& messages, const StreamCallback& streamCallback = {}) override;
    ChatResult sendChatUsingFallback(const nlohmann::json& messages) override;

private:
    // The request both forms send; none when the base URL does not make a valid URL.
    std::optional<platform::HttpRequest> buildRequest(const std::string& baseURL, const std::string& apiKey,
                                                      const nlohmann::json& body) const;
    ChatResult sendChatInternal(const std::string& baseURL, const std::string& apiKey, const nlohmann::json& body);
    ChatResult sendChatStreaming(const std::string& baseURL, const std::string& apiKey, const nlohmann::json& body,
                                 const StreamCallback& streamCallback);

    const Config& config_;
    platform::HttpClient& http_;
    std::chrono::milliseconds stallTimeout_;
};

}  // namespace tapwright

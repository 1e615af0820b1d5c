#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Http.h"
#include "platform/TokenUsage.h"

namespace platform {

// Where one chat-completions service lives: requests go to baseURL + "/chat/completions".
struct ChatEndpoint {
    std::string baseURL;
    std::string apiKey;  // sent only as the bearer token; never part of any result text
};

// The text of one reply. Reasoning is absent when the service sent none (a streamed reply whose
// reasoning pieces were all empty counts as none).
struct ChatReply {
    std::string content;
    std::optional<std::string> reasoning;
    std::optional<TokenUsage> usage;  // when the service reported it
};

enum class ChatErrorKind {
    invalidUrl,       // the endpoint does not make a URL; nothing was sent
    transport,        // the exchange failed (connection, time-out, Ctrl-C); see description
    emptyReply,       // a plain reply without a body
    notJson,          // a plain reply whose body is not JSON; description is the parser's message
    unexpectedShape,  // a plain JSON reply without choices[0].message.content
    streamTooLarge,   // the streamed text passed the size cap and the transfer was cancelled
    stopped,          // the caller's stop test ended a streamed reply
    disabled,         // the caller's settings switch this service off; nothing was sent (never from send)
    refused,          // a reply below 400 that holds an "error" (in a stream, an event); serviceMessage says it
};

struct ChatError {
    ChatErrorKind kind = ChatErrorKind::transport;
    std::string description;  // the transport's or parser's own words; empty for the other kinds
};

// The outcome of one exchange: exactly one of reply and error. What the service said about a
// failure is kept whatever the outcome, so that a caller can name the cause.
struct ChatResult {
    std::optional<ChatReply> reply;
    std::optional<ChatError> error;
    std::string url;                           // the URL that was tried
    long httpStatus = 0;                       // 0 when no status line arrived
    std::optional<std::string> serviceMessage; // error.message (or message) of a JSON error body
    std::string bodyStart;                     // the first bytes of a reply with status >= 400
    bool untrustedCertificate = false;         // the transport failed on the server's certificate

    bool hasErrorKind(ChatErrorKind kind) const { return error && error->kind == kind; }
};

// How a streamed request hands on its text. onPiece sees each non-empty piece as it arrives;
// stopNow, when set, is asked after every piece and ends the transfer at once by returning true.
struct ChatStreaming {
    std::function<void(std::string_view piece, bool isReasoning)> onPiece;
    std::function<bool(const ChatReply& soFar)> stopNow;
};

// Where a request to a service with this base URL goes: the base URL followed by "/chat/completions",
// joined as written (no slash handling). A caller that must say something before sending can check it.
std::string chatCompletionsUrl(std::string_view baseURL);

// The chat-completions exchange both programs use: URL, headers, plain or streamed transfer,
// gathering of content, reasoning and token usage. It builds no body (each caller has its own
// members) and prints nothing. Blocks until the exchange has ended.
class ChatCompletionsClient {
public:
    // userAgent, when given, names the program in every request ("tapwright/1.0.0"); trust says
    // whom https requests trust (the system's store by default).
    explicit ChatCompletionsClient(HttpClient& http, std::string userAgent = {}, TlsTrust trust = {})
        : http_(http), userAgent_(std::move(userAgent)), trust_(std::move(trust)) {}

    // `body` is the serialised request; a streamed request must already say "stream": true.
    // stallTimeout and totalTimeout are those of HttpRequest.
    ChatResult send(const ChatEndpoint& endpoint, std::string body, const ChatStreaming* streaming = nullptr,
                    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60),
                    std::chrono::milliseconds totalTimeout = std::chrono::minutes(10));

    // A streamed reply (or an unfinished event) beyond this many bytes is cut off: far more than
    // any real answer, small enough that a runaway stream cannot exhaust memory.
    static constexpr std::size_t kMaxStreamedBytes = 16u << 20;

private:
    HttpClient& http_;
    std::string userAgent_;
    TlsTrust trust_;
};

}  // namespace platform

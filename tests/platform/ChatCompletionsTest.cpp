/*
 * Drives ChatCompletionsClient against ScriptedHttp, which records every request and replays one
 * scripted response, either whole or handed on in pieces of a chosen size. The tests cover how a
 * plain request is built, how each failure maps to an error kind, an HTTP status and a service
 * message, and that an invalid URL sends nothing. They also check that a streamed reply gathers
 * the same content, reasoning and usage however it is cut, and how a stop test, error events,
 * plain JSON bodies sent to a streamed request and an oversized stream are handled. Each test
 * builds its own ScriptedHttp, so recorded requests never carry over from one test to another.
 */
#include "platform/ChatCompletions.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::ChatErrorKind;

// Plays one scripted response; a streamed body is handed on in pieces of `pieceSize` bytes.
class ScriptedHttp final : public platform::HttpClient {
public:
    // Without a chunk handler the scripted response is returned whole. With one, the body is
    // handed on only in slices, and a false from the handler marks the response as cancelled with
    // a transport error, as a transfer stopped by the receiver would be.
    platform::HttpResponse post(const platform::HttpRequest& request, const platform::ChunkHandler& onChunk) override {
        requests.push_back(request);
        auto response = scripted;
        if (!onChunk) return response;
        // The body is moved out and cleared, so a streaming client can see the content only
        // through its chunks.
        std::string body = std::move(response.body);
        response.body.clear();
        // substr clamps the last slice. A 10-byte body with pieceSize 4 goes out as slices of 4, 4
        // and 2 bytes.
        for (std::size_t at = 0; at < body.size(); at += pieceSize) {
            response.bodyReceived = true;
            if (!onChunk(std::string_view(body).substr(at, pieceSize))) {
                response.cancelled = true;
                response.transportError = "cancelled by the receiver";
                break;
            }
        }
        return response;
    }
    platform::HttpResponse scripted;
    // One byte per piece is the default, so every event, separator and multibyte character is
    // split unless a test sets a larger size.
    std::size_t pieceSize = 1;
    std::vector<platform::HttpRequest> requests;
};

// bodyReceived is set only for a non-empty body, so reply(200, "") stands for a response with no
// body at all, which the "empty" case expects to be emptyReply.
platform::HttpResponse reply(long status, std::string body) {
    platform::HttpResponse response;
    response.status = status;
    response.bodyReceived = !body.empty();
    response.body = std::move(body);
    return response;
}

// The base URL has no trailing path, and the client adds "/chat/completions" to it. The key sent
// as a bearer token must never appear in an error description.
const platform::ChatEndpoint kEndpoint{"http://127.0.0.1:9/v1", "sk-secret"};

TEST(ChatCompletionsTest, PlainRequestHasTheUrlHeadersAndBodyAsGiven) {
    ScriptedHttp http;
    // reasoning_content is present but empty, so reasoning comes back as an empty string rather
    // than absent. cached_tokens is read from prompt_tokens_details, and with no
    // completion_tokens_details, reasoningTokens stays empty.
    http.scripted = reply(200, R"({"choices":[{"message":{"content":"好","reasoning_content":""}}],
                                   "usage":{"prompt_tokens":12,"completion_tokens":3,
                                            "prompt_tokens_details":{"cached_tokens":8}}})");
    platform::ChatCompletionsClient client(http);
    const auto result = client.send(kEndpoint, R"({"model":"m"})");

    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, "http://127.0.0.1:9/v1/chat/completions");
    // The headers are compared as an ordered list, so the content type must come before the
    // authorization header.
    const std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"},
                                                                   {"Authorization", "Bearer sk-secret"}};
    EXPECT_EQ(http.requests[0].headers, headers);
    EXPECT_EQ(http.requests[0].body, R"({"model":"m"})");
    ASSERT_TRUE(result.reply);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.reply->content, "好");
    EXPECT_EQ(result.reply->reasoning, std::optional<std::string>(""));
    ASSERT_TRUE(result.reply->usage);
    EXPECT_EQ(result.reply->usage->promptTokens, 12);
    EXPECT_EQ(result.reply->usage->completionTokens, 3);
    EXPECT_EQ(result.reply->usage->cachedTokens, std::optional<std::int64_t>(8));
    EXPECT_FALSE(result.reply->usage->reasoningTokens);
}

TEST(ChatCompletionsTest, PlainFailuresKeepTheirKindStatusAndServiceMessage) {
    struct Case {
        const char* name;
        platform::HttpResponse response;
        ChatErrorKind kind;
        long status;
        std::optional<std::string> serviceMessage;
    };
    // A response holding only a transport error keeps status 0, which the "transport" case expects
    // as httpStatus.
    platform::HttpResponse refused;
    refused.transportError = "Couldn't connect to server";
    // The same error object is unexpectedShape under 401 but refused under 200. The service
    // message is taken from error.message or from a top-level message.
    const std::vector<Case> cases = {
        {"transport", refused, ChatErrorKind::transport, 0, std::nullopt},
        {"empty", reply(200, ""), ChatErrorKind::emptyReply, 200, std::nullopt},
        {"html 404", reply(404, "<html>not found</html>"), ChatErrorKind::notJson, 404, std::nullopt},
        {"openai 401", reply(401, R"({"error":{"message":"Incorrect API key provided"}})"),
         ChatErrorKind::unexpectedShape, 401, "Incorrect API key provided"},
        {"flat message 429", reply(429, R"({"message":"Rate limit reached"})"), ChatErrorKind::unexpectedShape, 429,
         "Rate limit reached"},
        {"error object with 200", reply(200, R"({"error":{"message":"refused with 200"}})"), ChatErrorKind::refused,
         200, "refused with 200"},
        {"no choices 200", reply(200, R"({"id":"x"})"), ChatErrorKind::unexpectedShape, 200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttp http;
        http.scripted = c.response;
        const auto result = platform::ChatCompletionsClient(http).send(kEndpoint, "{}");
        EXPECT_FALSE(result.reply);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, c.kind);
        EXPECT_EQ(result.httpStatus, c.status);
        EXPECT_EQ(result.serviceMessage, c.serviceMessage);
        EXPECT_EQ(result.url, "http://127.0.0.1:9/v1/chat/completions");
        // No failure description, whatever its kind, may contain the endpoint's key.
        EXPECT_EQ(result.error->description.find("sk-secret"), std::string::npos);
    }
}

TEST(ChatCompletionsTest, InvalidUrlSendsNothing) {
    ScriptedHttp http;
    // A URL with no scheme is rejected before any request is made, so the recorder stays empty.
    const auto result = platform::ChatCompletionsClient(http).send({"localhost-no-scheme", "k"}, "{}");
    EXPECT_TRUE(result.hasErrorKind(ChatErrorKind::invalidUrl));
    EXPECT_TRUE(http.requests.empty());
}

// The stream is a reasoning delta, two content deltas, a usage-only event with empty choices and a
// closing [DONE] marker, each followed by a blank line.
const std::string kStream =
    "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"想一想\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"do(action=\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"Back)\"}}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":900,\"completion_tokens\":40,"
    "\"completion_tokens_details\":{\"reasoning_tokens\":30}}}\n\n"
    "data: [DONE]\n\n";

TEST(ChatCompletionsTest, StreamGathersPiecesAndUsageAtEverySplit) {
    // Pieces of 1 and 7 bytes cut events apart, and the full size delivers everything in one
    // chunk. The gathered reply must be the same in each case.
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, kStream.size()}) {
        SCOPED_TRACE(pieceSize);
        ScriptedHttp http;
        http.scripted = reply(200, kStream);
        http.pieceSize = pieceSize;
        std::vector<std::pair<std::string, bool>> pieces;
        platform::ChatStreaming streaming{[&](std::string_view piece, bool isReasoning) {
                                              pieces.emplace_back(piece, isReasoning);
                                          },
                                          {}};
        const auto result = platform::ChatCompletionsClient(http).send(kEndpoint, "{}", &streaming);
        ASSERT_TRUE(result.reply);
        EXPECT_EQ(result.reply->content, "do(action=Back)");
        EXPECT_EQ(result.reply->reasoning, std::optional<std::string>("想一想"));
        ASSERT_TRUE(result.reply->usage);
        EXPECT_EQ(result.reply->usage->promptTokens, 900);
        EXPECT_EQ(result.reply->usage->reasoningTokens, std::optional<std::int64_t>(30));
        // The callback gets one piece per delta, not one per chunk, so the result is three pieces
        // however the body was cut. The usage event and [DONE] add none.
        const std::vector<std::pair<std::string, bool>> expected{
            {"想一想", true}, {"do(action=", false}, {"Back)", false}};
        EXPECT_EQ(pieces, expected);
    }
}

TEST(ChatCompletionsTest, StopTestEndsTheTransferAtOnce) {
    ScriptedHttp http;
    http.scripted = reply(200, kStream);
    http.pieceSize = kStream.size();  // everything in one chunk: the rest of it must not be read
    int pieces = 0;
    // The stop test turns true once reasoning has appeared. So only the first delta's piece
    // reaches the callback, and the result is a stopped error rather than a reply.
    platform::ChatStreaming streaming{[&](std::string_view, bool) { ++pieces; },
                                      [](const platform::ChatReply& soFar) { return soFar.reasoning.has_value(); }};
    const auto result = platform::ChatCompletionsClient(http).send(kEndpoint, "{}", &streaming);
    EXPECT_TRUE(result.hasErrorKind(ChatErrorKind::stopped));
    EXPECT_EQ(pieces, 1);
}

// Unlike the plain 401 case, which is an unexpectedShape error, a streamed request answered with
// an error status and a non-stream JSON body still yields a reply, with empty content and with the
// status and service message kept.
TEST(ChatCompletionsTest, StreamedErrorStatusKeepsTheServiceMessageAndAnEmptyReply) {
    ScriptedHttp http;
    http.scripted = reply(401, R"({"error":{"message":"Incorrect API key provided"}})");
    platform::ChatStreaming streaming{[](std::string_view, bool) {}, {}};
    const auto result = platform::ChatCompletionsClient(http).send(kEndpoint, "{}", &streaming);
    ASSERT_TRUE(result.reply);
    EXPECT_EQ(result.reply->content, "");
    EXPECT_EQ(result.httpStatus, 401);
    EXPECT_EQ(result.serviceMessage, std::optional<std::string>("Incorrect API key provided"));
}

TEST(ChatCompletionsTest, StreamedRequestReadsWhatServicesReallySend) {
    const std::string completion = R"({"choices":[{"message":{"content":"Back","reasoning_content":"想"}}],
                                       "usage":{"prompt_tokens":5,"completion_tokens":1}})";
    struct Case {
        const char* name;
        platform::HttpResponse response;
        std::optional<std::string> content;  // none: no reply
        std::optional<ChatErrorKind> kind;
        std::optional<std::string> serviceMessage;
        std::vector<std::pair<std::string, bool>> pieces;
    };
    // An error event after a content piece makes the whole result refused, though that piece was
    // already shown. A plain JSON completion is read as one, and its reasoning and content each
    // reach the callback as a single piece, reasoning first.
    const std::vector<Case> cases = {
        {"an error event in a 200 stream",
         reply(200, "data: {\"choices\":[{\"delta\":{\"content\":\"do(\"}}]}\n\n"
                    "data: {\"error\":{\"message\":\"Rate limit reached\"}}\n\ndata: [DONE]\n\n"),
         std::nullopt, ChatErrorKind::refused, "Rate limit reached", {{"do(", false}}},
        {"an error event under an error status", reply(500, "data: {\"error\":{\"message\":\"overloaded\"}}\n\n"),
         std::nullopt, ChatErrorKind::refused, "overloaded", {}},
        {"a JSON completion instead of a stream", reply(200, completion), "Back", std::nullopt, std::nullopt,
         {{"想", true}, {"Back", false}}},
        {"a JSON refusal instead of a stream", reply(200, R"({"error":{"message":"no"}})"), std::nullopt,
         ChatErrorKind::refused, "no", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttp http;
        http.scripted = c.response;
        // Five-byte pieces split the JSON bodies too, so the completion and refusal cases are read
        // from several chunks.
        http.pieceSize = 5;
        std::vector<std::pair<std::string, bool>> pieces;
        platform::ChatStreaming streaming{[&](std::string_view piece, bool isReasoning) {
                                              pieces.emplace_back(piece, isReasoning);
                                          },
                                          {}};
        const auto result = platform::ChatCompletionsClient(http).send(kEndpoint, "{}", &streaming);
        EXPECT_EQ(result.reply ? std::optional<std::string>(result.reply->content) : std::nullopt, c.content);
        EXPECT_EQ(result.error ? std::optional<ChatErrorKind>(result.error->kind) : std::nullopt, c.kind);
        EXPECT_EQ(result.serviceMessage, c.serviceMessage);
        EXPECT_EQ(pieces, c.pieces);
        // Usage is expected only where a reply is expected, here the plain completion carrying
        // prompt and completion counts.
        if (c.content) {
            EXPECT_TRUE(result.reply->usage);
        }
    }
}

TEST(ChatCompletionsTest, UserAgentAndTrustGoWithEveryRequest) {
    ScriptedHttp http;
    http.scripted = reply(200, R"({"choices":[{"message":{"content":"x"}}]})");
    // The second field of the trust pair is left empty. Only caFile is checked below.
    platform::ChatCompletionsClient(http, "tapwright/1.0.0", {"/etc/company-ca.pem", ""}).send(kEndpoint, "{}");
    ASSERT_EQ(http.requests.size(), 1u);
    // The user agent is added after the other headers, so it is the last one.
    EXPECT_EQ(http.requests[0].headers.back(), (std::pair<std::string, std::string>{"User-Agent", "tapwright/1.0.0"}));
    EXPECT_EQ(http.requests[0].trust.caFile, "/etc/company-ca.pem");
}

TEST(ChatCompletionsTest, RunawayStreamIsCutOff) {
    ScriptedHttp http;
    // The body is one unterminated event that is 10 bytes over kMaxStreamedBytes. Pieces of 1 MiB
    // keep the number of handler calls small, and the client must stop with streamTooLarge.
    http.scripted = reply(200, "data: " + std::string(platform::ChatCompletionsClient::kMaxStreamedBytes + 10, 'x'));
    http.pieceSize = 1u << 20;
    platform::ChatStreaming streaming{[](std::string_view, bool) {}, {}};
    const auto result = platform::ChatCompletionsClient(http).send(kEndpoint, "{}", &streaming);
    EXPECT_TRUE(result.hasErrorKind(ChatErrorKind::streamTooLarge));
}

}  // namespace

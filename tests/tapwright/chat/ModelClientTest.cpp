/*
 * Checks ModelClient, which builds chat-completion requests for the main and fallback models,
 * sends them through a platform::HttpClient and turns each reply into a ChatResult. Two kinds of
 * transport back the cases. ChatServerProcess is a loopback server run from a JSON script that
 * records each request's path, headers and body. ScriptedHttp and ChunkFeedingHttp are in-process
 * HttpClients that return a fixed response or feed chunks to the stream handler. Cases cover the
 * exact request bytes, inline images, reply shapes, errors before sending, refused connections and
 * stalls, and streamed replies split at various chunk sizes, ending oddly or growing without
 * bound.
 */
#include "tapwright/chat/ModelClient.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Base64.h"
#include "tapwright/chat/FailureCause.h"
#include "support/ChatServerProcess.h"
#include "tapwright/config/Config.h"

namespace {

using nlohmann::json;
using tapwright::ChatErrorKind;
using testsupport::ChatServerProcess;
using Piece = std::pair<std::string, bool>;  // text, isReasoning

// A system message and a user message whose content is an image part and a text part; it must come
// back unchanged as the body's messages.
const json kMessages = json::array({
    {{"role", "system"}, {"content", "你是手机助手"}},
    {{"role", "user"},
     {"content", json::array({{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBORw0K"}}}},
                              {{"type", "text"}, {"text", "打开设置"}}})}},
});

// Main and fallback share one base URL but differ in key and model, so each request shows which
// side sent it.
tapwright::Config configFor(const std::string& baseURL) {
    tapwright::Config config;
    config.baseURL = baseURL;
    config.apiKey = "sk-main";
    config.model = "vision-model";
    config.fallbackBaseURL = baseURL;
    config.fallbackAPIKey = "sk-fallback";
    config.fallbackModel = "fallback-model";
    config.fallbackEnabled = true;
    return config;
}

platform::ChatReply response(std::string content, std::optional<std::string> reasoning) {
    platform::ChatReply reply;
    reply.content = std::move(content);
    reply.reasoning = std::move(reasoning);
    return reply;
}

// The "*" queue serves every model, one scripted reply per request, in order.
json scriptWith(const json& replies) { return {{"queues", {{"*", replies}}}}; }

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
public:
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
    // With no listen call, a connection attempt is refused. The open socket keeps the port from
    // being handed out while the object lives.
    RefusingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(ModelClientTest, MainRequestHasThePathHeadersAndExactBody) {
    ChatServerProcess server(scriptWith({{{"content", "do(action=\"Home\")"}, {"reasoning", "想一想"}}}));
    ASSERT_TRUE(server.running());
    auto config = configFor(server.baseUrl("/v1"));
    // With thinking off, the body must carry enable_thinking false.
    config.enableThinking = false;
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient());

    const auto result = client.sendChat(kMessages);

    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.reply);
    EXPECT_EQ(result.reply->content, "do(action=\"Home\")");
    EXPECT_EQ(result.reply->reasoning, "想一想");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/v1/chat/completions");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer sk-main");
    // The main body holds model, messages and fixed sampling values: 4096 tokens, temperature 0,
    // top_p 0.1 and a frequency penalty of 0.2.
    const json expectedBody = {{"model", "vision-model"}, {"messages", kMessages},   {"max_tokens", 4096},
                               {"temperature", 0.0},      {"top_p", 0.1},           {"frequency_penalty", 0.2},
                               {"enable_thinking", false}};
    EXPECT_EQ(requests[0]["body"], expectedBody);
}

// Answers every request with one scripted response and keeps the requests as sent.
class ScriptedHttp : public platform::HttpClient {
public:
    explicit ScriptedHttp(platform::HttpResponse response) : response_(std::move(response)) {}
    // Without a chunk handler, the whole response comes back. With one, the whole body goes to the
    // handler as a single chunk and an empty body is returned, as a streaming transport would
    // return it.
    platform::HttpResponse post(const platform::HttpRequest& request, const platform::ChunkHandler& onChunk) override {
        requests.push_back(request);
        if (!onChunk) return response_;
        platform::HttpResponse streamed = response_;
        onChunk(streamed.body);
        streamed.body.clear();
        return streamed;
    }
    std::vector<platform::HttpRequest> requests;

private:
    platform::HttpResponse response_;
};

// bodyReceived is true only for a non-empty body.
platform::HttpResponse httpReply(long status, std::string body) {
    platform::HttpResponse response;
    response.status = status;
    response.bodyReceived = !body.empty();
    response.body = std::move(body);
    return response;
}

TEST(ModelClientTest, BodiesAreSentByteForByte) {
    ScriptedHttp http(httpReply(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
    auto config = configFor("https://models.example/v1");
    // Quotes, Chinese and a lone invalid byte in one message.
    const json messages = json::array({{{"role", "user"}, {"content", "打开 \"设置\" \xff"}}});
    tapwright::ModelClient client(config.modelSettings(), http);

    // The plain, streamed and fallback entry points, each recorded in order.
    client.sendChat(messages);
    client.sendChat(messages, [](std::string_view, bool) {});
    client.sendChatUsingFallback(messages);

    // The invalid byte becomes a replacement character, and the Chinese stays raw rather than
    // escaped.
    const std::string sentMessages = R"([{"content":"打开 \"设置\" �","role":"user"}])";
    ASSERT_EQ(http.requests.size(), 3u);
    // Keys come out in alphabetical order, since nlohmann::json keeps objects sorted. The plain
    // main body has seven keys; the streamed one adds stream and stream_options.
    EXPECT_EQ(http.requests[0].body, R"({"enable_thinking":true,"frequency_penalty":0.2,"max_tokens":4096,"messages":)" +
                                         sentMessages + R"(,"model":"vision-model","temperature":0.0,"top_p":0.1})");
    EXPECT_EQ(http.requests[1].body, R"({"enable_thinking":true,"frequency_penalty":0.2,"max_tokens":4096,"messages":)" +
                                         sentMessages +
                                         R"(,"model":"vision-model","stream":true,"stream_options":{"include_usage":true},"temperature":0.0,"top_p":0.1})");
    // The fallback body has only max_tokens, messages, model and temperature.
    EXPECT_EQ(http.requests[2].body,
              R"({"max_tokens":4096,"messages":)" + sentMessages + R"(,"model":"fallback-model","temperature":0.0})");
    EXPECT_EQ(http.requests[0].url, "https://models.example/v1/chat/completions");
    // The second header carries the fallback key.
    EXPECT_EQ(http.requests[2].headers.at(1).second, "Bearer sk-fallback");
}

// A picture handed over apart from the messages reaches the wire exactly as the whole data URL
// put into the tree and dumped would: for pictures of every Base64 padding, around text with
// quotes, control characters, Chinese and invalid UTF-8, plain and streamed.
TEST(ModelClientTest, ImageBodyIsTheStraightforwardBody) {
    // The text the client replaces with the data URL; its control bytes keep it from matching
    // ordinary content.
    const std::string placeholder = "\x01screenshot\x01";
    std::string noise(5000, '\0');
    // Because 131 is odd, 131*i+7 modulo 256 runs through all 256 byte values in any 256
    // consecutive i. So the 5000 bytes hold every value, zero and invalid UTF-8 included; i = 1
    // gives 138.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
    // Lengths 0 to 3 give Base64 with no output, then two '=' of padding, one '=', and none.
    const std::string pictures[] = {"", "a", "ab", "abc", noise};
    const auto imagePart = [&](const std::string& url) {
        return json{{"type", "image_url"}, {"image_url", {{"url", url}}}};
    };
    // The second conversation spreads DEL, a backslash, quotes, invalid and cut-off UTF-8
    // sequences and a tab over several messages, with the picture in the last one.
    const json conversations[] = {
        json::array({{{"role", "system"}, {"content", "你是手机助手"}},
                     {{"role", "user"},
                      {"content", json::array({imagePart(placeholder),
                                               {{"type", "text"}, {"text", "打开设置\n\n{\"current_app\":\"设置\"}"}}})}}}),
        json::array({{{"role", "system"}, {"content", "rules \x7f \\ \"q\""}},
                     {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "任务 \xff\xfe end"}}})}},
                     {{"role", "assistant"}, {"content", "\n想\xc3\n<lastStepAction>do(action=\"Tap\")</lastStepAction>"}},
                     {{"role", "user"},
                      {"content", json::array({imagePart(placeholder),
                                               {{"type", "text"}, {"text", "** Screen Info **\n\n\x01\t\xe4\xb8"}}})}}}),
    };
    // The reference body: the data URL put into the tree, then the whole dumped compactly, with
    // non-ASCII left unescaped and invalid UTF-8 replaced.
    const auto straightforward = [&](json messages, const std::string& url, bool streamed) {
        messages.back()["content"][0]["image_url"]["url"] = url;
        json body = {{"model", "vision-model"}, {"messages", messages}, {"max_tokens", 4096}, {"temperature", 0.0},
                     {"top_p", 0.1}, {"frequency_penalty", 0.2}, {"enable_thinking", true}};
        if (streamed) {
            body["stream"] = true;
            body["stream_options"] = {{"include_usage", true}};
        }
        return body.dump(-1, ' ', false, json::error_handler_t::replace);
    };

    ScriptedHttp http(httpReply(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
    const auto config = configFor("https://models.example/v1");
    tapwright::ModelClient client(config.modelSettings(), http);
    for (const auto& messages : conversations) {
        for (const auto& picture : pictures) {
            for (const std::string_view mime : {"image/png", "image/jpeg"}) {
                for (const bool streamed : {false, true}) {
                    SCOPED_TRACE(std::to_string(picture.size()) + " bytes, " + std::string(mime) +
                                 (streamed ? ", streamed" : ""));
                    // The placeholder to replace, the MIME type and the raw picture bytes.
                    const tapwright::InlineImage image{placeholder, mime, picture};
                    tapwright::StreamCallback onPiece;
                    if (streamed) onPiece = [](std::string_view, bool) {};
                    client.sendChatWithImage(messages, image, onPiece);
                    const std::string url = "data:" + std::string(mime) + ";base64," + platform::base64Encode(picture);
                    // However the client places the encoded picture, the sent bytes must equal the
                    // reference exactly.
                    EXPECT_EQ(http.requests.back().body, straightforward(messages, url, streamed));
                }
            }
        }
    }
}

TEST(ModelClientTest, ResultKeepsWhatTheServiceSaid) {
    // A 401 whose JSON holds an error object and no choices.
    ScriptedHttp refused(httpReply(401, R"({"error":{"message":"invalid api key","type":"auth"}})"));
    const auto config = configFor("https://models.example/v1");
    tapwright::ModelClient client(config.modelSettings(), refused);
    const auto result = client.sendChat(kMessages);
    EXPECT_FALSE(result.reply);
    // An error object without choices: no reply, and no "API Error" line (apiErrorText gives none).
    EXPECT_TRUE(result.hasErrorKind(tapwright::ChatErrorKind::unexpectedShape));
    EXPECT_FALSE(tapwright::apiErrorText(result));
    // The result keeps the full endpoint URL and the status for the failure line.
    EXPECT_EQ(result.url, "https://models.example/v1/chat/completions");
    EXPECT_EQ(result.httpStatus, 401);
    // serviceMessage comes from error.message in the body.
    EXPECT_EQ(result.serviceMessage, "invalid api key");

    ScriptedHttp counted(httpReply(
        200, R"({"choices":[{"message":{"content":"ok"}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})"));
    tapwright::ModelClient countingClient(config.modelSettings(), counted);
    const auto answered = countingClient.sendChat(kMessages);
    ASSERT_TRUE(answered.reply);
    // The usage counts come from the body's usage object.
    ASSERT_TRUE(answered.reply->usage);
    EXPECT_EQ(answered.reply->usage->promptTokens, 12);
    EXPECT_EQ(answered.reply->usage->completionTokens, 3);
    EXPECT_EQ(answered.httpStatus, 200);
    // A success carries no serviceMessage.
    EXPECT_FALSE(answered.serviceMessage);

    ScriptedHttp gateway(httpReply(502, "<html>Bad Gateway</html>"));
    tapwright::ModelClient gatewayClient(config.modelSettings(), gateway);
    const auto notJson = gatewayClient.sendChat(kMessages);
    ASSERT_TRUE(notJson.error);
    EXPECT_EQ(notJson.error->kind, ChatErrorKind::notJson);
    // The description is nlohmann's parse error text as thrown.
    EXPECT_EQ(notJson.error->description,
              "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
              "invalid literal; last read: '<'");
    EXPECT_EQ(notJson.httpStatus, 502);
    // A short body is kept whole in bodyStart.
    EXPECT_EQ(notJson.bodyStart, "<html>Bad Gateway</html>");
}

TEST(ModelClientTest, EveryRequestCarriesTheOverallTimeLimit) {
    ScriptedHttp http(httpReply(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
    auto config = configFor("https://models.example/v1");
    // The configured limit reaches each request's totalTimeout, for plain, streamed and fallback
    // calls alike.
    config.requestTimeout = std::chrono::seconds(90);
    tapwright::ModelClient client(config.modelSettings(), http);
    client.sendChat(kMessages);
    client.sendChat(kMessages, [](std::string_view, bool) {});
    client.sendChatUsingFallback(kMessages);
    ASSERT_EQ(http.requests.size(), 3u);
    for (const auto& request : http.requests) EXPECT_EQ(request.totalTimeout, std::chrono::seconds(90));
}

TEST(ModelClientTest, FallbackRequestHasItsOwnUrlKeyAndBody) {
    ChatServerProcess server(scriptWith({{{"content", "finish(message=\"ok\")"}}}));
    ASSERT_TRUE(server.running());
    // The main base points at port 1, where nothing answers, so a good result must come from the
    // fallback URL.
    auto config = configFor("http://127.0.0.1:1/unused");
    config.fallbackBaseURL = server.baseUrl("/fallback/");  // a trailing slash gives "//" before the path
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient());

    const auto result = client.sendChatUsingFallback(kMessages);

    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.reply);
    EXPECT_EQ(result.reply->content, "finish(message=\"ok\")");
    // A reply without reasoning leaves reasoning absent.
    EXPECT_FALSE(result.reply->reasoning);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/fallback//chat/completions");
    EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer sk-fallback");
    // The fallback body carries none of the main request's top_p, frequency_penalty or
    // enable_thinking.
    const json expectedBody = {
        {"model", "fallback-model"}, {"messages", kMessages}, {"max_tokens", 4096}, {"temperature", 0.0}};
    EXPECT_EQ(requests[0]["body"], expectedBody);
}

TEST(ModelClientTest, FailsWithoutSendingWhenFallbackIsOffOrTheUrlIsInvalid) {
    ChatServerProcess server(scriptWith({{{"content", "x"}}}));
    ASSERT_TRUE(server.running());
    auto config = configFor(server.baseUrl());
    // With the fallback off, the call fails with disabled and sends nothing.
    config.fallbackEnabled = false;
    tapwright::ModelClient offClient(config.modelSettings(), platform::sharedHttpClient());
    const auto off = offClient.sendChatUsingFallback(kMessages);
    ASSERT_TRUE(off.error);
    EXPECT_FALSE(off.reply);
    EXPECT_EQ(off.error->kind, ChatErrorKind::disabled);
    EXPECT_EQ(tapwright::apiErrorText(off), "Fallback not enabled");

    // An empty base, plain words and an address without a scheme all fail as invalidUrl, plain and
    // streamed, before any request goes out.
    for (const std::string base : {"", "not a url", "127.0.0.1:8080/v1"}) {
        SCOPED_TRACE("base URL \"" + base + "\"");
        const auto badConfig = configFor(base);
        tapwright::ModelClient client(badConfig.modelSettings(), platform::sharedHttpClient());
        for (const auto& result : {client.sendChat(kMessages), client.sendChat(kMessages, [](std::string_view, bool) {})}) {
            ASSERT_TRUE(result.error);
            EXPECT_FALSE(result.reply);
            EXPECT_EQ(result.error->kind, ChatErrorKind::invalidUrl);
            EXPECT_EQ(tapwright::apiErrorText(result), "Invalid URL");
        }
    }
    // The server saw nothing from any of these calls.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ModelClientTest, ReadsTheReplyShapes) {
    struct Case {
        const char* name;
        json reply;
        std::optional<platform::ChatReply> response;
        std::optional<ChatErrorKind> errorKind;
    };
    // A scripted reply with a literal body and a status, 200 unless one is given.
    const auto raw = [](std::string body, int status = 200) { return json{{"raw", body}, {"status", status}}; };
    // Reasoning that is not a string is dropped while the content is kept. Any wrong shape in
    // choices gives unexpectedShape, even after a good first member, and so does an error object
    // under HTTP 500.
    const std::vector<Case> cases = {
        {"content and reasoning", raw(R"({"choices":[{"message":{"content":"c","reasoning_content":"r"}}]})"),
         response("c", "r"), std::nullopt},
        {"empty reasoning stays empty", raw(R"({"choices":[{"message":{"content":"c","reasoning_content":""}}]})"),
         response("c", ""), std::nullopt},
        {"reasoning not a string", raw(R"({"choices":[{"message":{"content":"c","reasoning_content":7}}]})"),
         response("c", std::nullopt), std::nullopt},
        {"content null", raw(R"({"choices":[{"message":{"content":null}}]})"), std::nullopt, ChatErrorKind::unexpectedShape},
        {"content missing", raw(R"({"choices":[{"message":{}}]})"), std::nullopt, ChatErrorKind::unexpectedShape},
        {"message not an object", raw(R"({"choices":[{"message":"c"}]})"), std::nullopt, ChatErrorKind::unexpectedShape},
        {"choices with a non-object member", raw(R"({"choices":[{"message":{"content":"c"}},1]})"), std::nullopt,
         ChatErrorKind::unexpectedShape},
        {"choices empty", raw(R"({"choices":[]})"), std::nullopt, ChatErrorKind::unexpectedShape},
        {"top level not an object", raw(R"([{"choices":[]}])"), std::nullopt, ChatErrorKind::unexpectedShape},
        {"HTTP 500 with an error object", raw(R"({"error":{"message":"internal","code":500}})", 500), std::nullopt,
         ChatErrorKind::unexpectedShape},
        {"body not JSON", raw("<html>Bad Gateway</html>", 502), std::nullopt, ChatErrorKind::notJson},
        {"connection closed without a reply", json{{"close", true}}, std::nullopt, ChatErrorKind::transport},
    };
    // The server answers in queue order, so the loop below must send one request per case, in the
    // same order.
    json replies = json::array();
    for (const auto& c : cases) replies.push_back(c.reply);
    ChatServerProcess server(scriptWith(replies));
    ASSERT_TRUE(server.running());
    const auto config = configFor(server.baseUrl());
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = client.sendChat(kMessages);
        ASSERT_EQ(result.reply.has_value(), c.response.has_value());
        if (c.response) {
            EXPECT_EQ(result.reply->content, c.response->content);
            EXPECT_EQ(result.reply->reasoning, c.response->reasoning);
        }
        ASSERT_EQ(result.error.has_value(), c.errorKind.has_value());
        if (c.errorKind) {
            EXPECT_EQ(result.error->kind, *c.errorKind);
            // No reply without the expected members is said as "No response from model", not as an error.
            EXPECT_EQ(tapwright::apiErrorText(result).value_or("").empty(),
                      *c.errorKind == ChatErrorKind::unexpectedShape);
        }
    }
}

TEST(ModelClientTest, EmptyBodyIsNoDataReceived) {
    ChatServerProcess server(scriptWith({{{"raw", ""}}}));
    ASSERT_TRUE(server.running());
    const auto config = configFor(server.baseUrl());
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient());
    const auto result = client.sendChat(kMessages);
    ASSERT_TRUE(result.error);
    // An empty body is an emptyReply error, not a JSON parse error.
    EXPECT_EQ(result.error->kind, ChatErrorKind::emptyReply);
    EXPECT_EQ(tapwright::apiErrorText(result), "No data received");
}

TEST(ModelClientTest, TransportFailuresAreErrors) {
    // Connecting to a bound port with no listener is refused at once: a transport error with no
    // reply.
    RefusingPort refusing;
    const auto refusedConfig = configFor("http://127.0.0.1:" + std::to_string(refusing.port()) + "/v1");
    tapwright::ModelClient refused(refusedConfig.modelSettings(),
                                   platform::sharedHttpClient());
    const auto result = refused.sendChat(kMessages);
    ASSERT_TRUE(result.error);
    EXPECT_FALSE(result.reply);
    EXPECT_EQ(result.error->kind, ChatErrorKind::transport);

    // A server that stops sending: the stall time-out ends the exchange, plain or streamed.
    ChatServerProcess server(scriptWith({{{"hang_after", "{\"choices\":"}, {"content_type", "application/json"}},
                                         {{"hang_after", ""}, {"send_headers", false}}}));
    ASSERT_TRUE(server.running());
    const auto config = configFor(server.baseUrl());
    // The third argument is the stall time-out, 300 ms here so the hangs end quickly.
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient(),
                                  std::chrono::milliseconds(300));
    for (const char* name : {"stalls in the body", "never answers"}) {
        SCOPED_TRACE(name);
        const auto stalled = client.sendChat(kMessages);
        ASSERT_TRUE(stalled.error);
        EXPECT_FALSE(stalled.reply);
        EXPECT_EQ(stalled.error->kind, ChatErrorKind::transport);
    }
}

TEST(ModelClientTest, InvalidUtf8InMessagesIsSentReplaced) {
    ChatServerProcess server(scriptWith({{{"content", "ok"}}}));
    ASSERT_TRUE(server.running());
    const auto config = configFor(server.baseUrl());
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient());
    const json messages = json::array({{{"role", "user"}, {"content", "bad \xff byte"}}});
    const auto result = client.sendChat(messages);
    ASSERT_TRUE(result.reply);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The server saw the invalid byte as a replacement character.
    EXPECT_EQ(requests[0]["body"]["messages"][0]["content"], "bad \xEF\xBF\xBD byte");
}

// ---- Streaming ----

struct StreamRun {
    tapwright::ChatResult result;
    std::vector<Piece> pieces;
};

// Streams kMessages and records each piece with its reasoning flag, in arrival order.
StreamRun streamFrom(tapwright::ModelClient& client) {
    StreamRun run;
    run.result = client.sendChat(kMessages, [&](std::string_view piece, bool isReasoning) {
        run.pieces.emplace_back(std::string(piece), isReasoning);
    });
    return run;
}

TEST(ModelClientTest, StreamsPiecesAndReturnsTheJoinedReply) {
    const json reply = {{"reasoning", "用户想打开“设置”，先回到桌面。"}, {"content", "do(action=\"Launch\", app=\"设置\")"}};
    json replies = json::array({reply});
    // The same reply seven more times, each with a different chunk_sizes value from 1 to 7; every
    // run must match the first.
    for (int size = 1; size <= 7; ++size) {
        auto split = reply;
        split["chunk_sizes"] = json::array({size});
        replies.push_back(split);
    }
    // A hand-written stream with only a content delta and the [DONE] line, delivered in chunks of
    // varying size.
    replies.push_back({{"sse", json::array({R"(data: {"choices":[{"delta":{"content":"a"}}]})", "data: [DONE]"})},
                       {"chunk_sizes", json::array({1, 2, 3, 4, 5, 6, 7})}});
    ChatServerProcess server(scriptWith(replies));
    ASSERT_TRUE(server.running());
    auto config = configFor(server.baseUrl());
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient());

    const auto whole = streamFrom(client);
    ASSERT_FALSE(whole.result.error);
    ASSERT_TRUE(whole.result.reply);
    EXPECT_EQ(whole.result.reply->content, reply["content"].get<std::string>());
    EXPECT_EQ(whole.result.reply->reasoning, reply["reasoning"].get<std::string>());
    ASSERT_GE(whole.pieces.size(), 4u);  // the stand-in sends each text in several events
    // Reasoning comes first and content last.
    EXPECT_TRUE(whole.pieces.front().second);
    EXPECT_FALSE(whole.pieces.back().second);

    for (int size = 1; size <= 7; ++size) {
        SCOPED_TRACE("chunk size " + std::to_string(size));
        const auto run = streamFrom(client);
        ASSERT_FALSE(run.result.error);
        ASSERT_TRUE(run.result.reply);
        EXPECT_EQ(run.result.reply->content, whole.result.reply->content);
        EXPECT_EQ(run.result.reply->reasoning, whole.result.reply->reasoning);
        // The pieces must match the whole run one by one, not only when joined.
        EXPECT_EQ(run.pieces, whole.pieces);
    }

    const auto onlyContent = streamFrom(client);
    ASSERT_TRUE(onlyContent.result.reply);
    EXPECT_EQ(onlyContent.result.reply->content, "a");
    EXPECT_FALSE(onlyContent.result.reply->reasoning);  // no reasoning piece: absent, not empty

    const auto requests = server.requests();
    // One whole run, seven split runs and the content-only run: nine streamed requests.
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[0]["body"]["stream"], true);
    EXPECT_EQ(requests[0]["body"]["enable_thinking"], true);
    EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer sk-main");
}

TEST(ModelClientTest, StreamEndings) {
    struct Case {
        const char* name;
        json reply;
        std::string content;
        std::optional<std::string> reasoning;
    };
    // A last event without its blank line still counts, and CRLF line endings parse like LF. A
    // non-stream 401 error body sent to a streamed request gives an empty reply and no error.
    const std::vector<Case> cases = {
        {"final event without a blank line",
         {{"raw", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
                  "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}"},
          {"content_type", "text/event-stream"}},
         "ab", std::nullopt},
        {"CRLF separators",
         {{"raw", "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"r\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n"},
          {"content_type", "text/event-stream"}},
         "", "r"},
        {"an error reply that is not a stream", {{"raw", R"({"error":{"message":"bad key"}})"}, {"status", 401}}, "",
         std::nullopt},
    };
    json replies = json::array();
    for (const auto& c : cases) replies.push_back(c.reply);
    ChatServerProcess server(scriptWith(replies));
    ASSERT_TRUE(server.running());
    const auto config = configFor(server.baseUrl());
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = streamFrom(client);
        ASSERT_FALSE(run.result.error);
        ASSERT_TRUE(run.result.reply);
        EXPECT_EQ(run.result.reply->content, c.content);
        EXPECT_EQ(run.result.reply->reasoning, c.reasoning);
    }
}

TEST(ModelClientTest, TransportErrorAfterStreamedTextWins) {
    // One content event arrives, then the server stops sending.
    ChatServerProcess server(
        scriptWith({{{"hang_after", "data: {\"choices\":[{\"delta\":{\"content\":\"部分\"}}]}\n\n"}}}));
    ASSERT_TRUE(server.running());
    const auto config = configFor(server.baseUrl());
    tapwright::ModelClient client(config.modelSettings(), platform::sharedHttpClient(),
                                  std::chrono::milliseconds(300));
    const auto run = streamFrom(client);
    // The piece had already reached the callback before the stall.
    EXPECT_EQ(run.pieces, (std::vector<Piece>{{"部分", false}}));
    ASSERT_TRUE(run.result.error);
    // The text received is discarded: the result is a transport error with no reply.
    EXPECT_FALSE(run.result.reply);
    EXPECT_EQ(run.result.error->kind, ChatErrorKind::transport);
}

// Feeds a streamed body in chunks, as the transport would.
class ChunkFeedingHttp : public platform::HttpClient {
public:
    // Offers each chunk in turn. When the handler returns false, the response is marked cancelled
    // with a transport error and the remaining chunks are not offered.
    explicit ChunkFeedingHttp(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
    platform::HttpResponse post(const platform::HttpRequest&, const platform::ChunkHandler& onChunk) override {
        platform::HttpResponse response;
        response.status = 200;
        for (const auto& chunk : chunks_) {
            // Counted before the handler runs, so a refused chunk is included.
            ++delivered;
            if (!onChunk(chunk)) {
                response.cancelled = true;
                response.transportError = "cancelled";
                return response;
            }
        }
        return response;
    }
    int delivered = 0;

private:
    std::vector<std::string> chunks_;
};

TEST(ModelClientTest, RunawayStreamIsCutOff) {
    // One MiB of text; 40 chunks would make 40 MiB if all were taken.
    const std::string piece(1 << 20, 'x');
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
    struct Case {
        const char* name;
        std::string chunk;
    };
    // Whole events grow the joined reply, while bare text with no data: prefix or blank line grows
    // one unfinished event. Both must be stopped.
    for (const auto& c : {Case{"many complete events", event}, Case{"one event that never ends", piece}}) {
        SCOPED_TRACE(c.name);
        ChunkFeedingHttp http(std::vector<std::string>(40, c.chunk));
        const auto config = configFor("http://127.0.0.1:1/v1");
        tapwright::ModelClient client(config.modelSettings(), http);
        const auto result = client.sendChat(kMessages, [](std::string_view, bool) {});
        ASSERT_TRUE(result.error);
        EXPECT_FALSE(result.reply);
        EXPECT_EQ(result.error->kind, ChatErrorKind::streamTooLarge);
        EXPECT_EQ(tapwright::apiErrorText(result), "Streamed reply too large");
        // Fewer than 40 chunks offered shows the client cancelled partway.
        EXPECT_LT(http.delivered, 40);
    }
}

}  // namespace

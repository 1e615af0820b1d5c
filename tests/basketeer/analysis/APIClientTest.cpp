/*
 * Tests APIClient's chat requests against a loopback HTTP server and against ChunkedHttp, a fake
 * HttpClient that feeds a reply in chosen chunks. LoopbackServer serves its scripted connections
 * in order on its own thread and records each request's head and body; requests() joins that
 * thread, so results are read only after every connection is done. The tests check the request
 * body and the printed copy, a table of malformed or failed replies, token usage, transport and
 * URL errors, and how the reasoning cap in KB becomes bytes. For streams, they check event parsing
 * split at every byte, refusals inside a 200, a refused member left out, overflow cancel and
 * retry, and an endless stream cut off; serviceFailureLine is checked on its own.
 */
#include "basketeer/analysis/APIClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace basketeer {
namespace {

// ---------------------------------------------------------------------------------------------
// A loopback HTTP server that answers a fixed list of connections, one after the other.

struct ScriptedReply {
    // The default head has no Content-Length and closes the connection, so the client learns the
    // body has ended only when the server shuts down its write side.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    // Each piece goes out in its own send, so the client may see the body arrive in separate
    // reads.
    std::vector<std::string> pieces;  // body writes, in order
    // After this many pieces, wait for the client to hang up before writing the rest.
    std::size_t awaitCloseAfter = std::numeric_limits<std::size_t>::max();
};

struct ServedRequest {
    std::string head;  // request line and headers
    std::string body;
    bool peerClosedEarly = false;  // the client hung up before the whole reply was written
};

// Generous bound on waiting for the program under test; only reached when it misbehaves.
constexpr int kPatienceMs = 20000;

// The constructor starts the serving thread; the destructor and requests() join it before the
// socket is closed or served_ is read.
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<ScriptedReply> replies) : replies_(std::move(replies)) {
        // Ignoring SIGPIPE makes a send to a client that has hung up fail with an error instead of
        // killing the test process.
        std::signal(SIGPIPE, SIG_IGN);
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 asks the kernel for a free port, which getsockname then reads back into address.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 4) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // On failure port_ stays 0 and no thread starts, so requests() returns an empty list
            // and the test's count checks fail.
            ADD_FAILURE() << "cannot listen on the loopback interface";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        join();
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    // The client appends "/chat/completions" to this, as the request-line checks show.
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    // Waits until every scripted connection has been served (or given up on).
    const std::vector<ServedRequest>& requests() {
        join();
        return served_;
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    // Returns false on a timeout or a poll error as well, which ends whichever wait called it.
    static bool waitReadable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, kPatienceMs) == 1;
    }

    // send may take only part of the data, so the loop sends until all is gone; a result of 0 or
    // less means the peer is gone (EPIPE once SIGPIPE is ignored).
    static bool sendAll(int fd, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), 0);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One accept for each scripted reply, in order. If no connection comes within kPatienceMs,
    // serving stops and served_ is left shorter than the script, which the tests' request counts
    // catch.
    void serve() {
        for (const auto& reply : replies_) {
            if (!waitReadable(listenFd_)) return;
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) return;
            served_.push_back(serveOne(fd, reply));
            ::close(fd);
        }
    }

    static ServedRequest serveOne(int fd, const ScriptedReply& reply) {
        ServedRequest request;
        std::string received;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t bodyLength = 0;
        // Reads until the head is complete and its Content-Length of body has followed. For
        // example, a head ending at offset 100 with Content-Length 50 needs 100 + 4 + 50 = 154
        // bytes.
        while (headEnd == std::string::npos || received.size() < headEnd + 4 + bodyLength) {
            if (!waitReadable(fd)) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos && (headEnd = received.find("\r\n\r\n")) != std::string::npos) {
                const auto head = received.substr(0, headEnd);
                const auto at = head.find("Content-Length: ");
                // The match is case-sensitive on "Content-Length: " exactly, whose 16 characters
                // are skipped, and stoul stops at the "\r". Without the header, bodyLength stays 0
                // and only the head is awaited.
                if (at != std::string::npos) bodyLength = std::stoul(head.substr(at + 16));
            }
        }
        // Without a complete head, no reply is written and the recorded request is left empty.
        if (headEnd == std::string::npos) return request;
        request.head = received.substr(0, headEnd);
        // The body is everything after the blank line, including any bytes beyond Content-Length.
        request.body = received.substr(headEnd + 4);

        if (!sendAll(fd, reply.head)) return request;
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
            // Before piece awaitCloseAfter, the server waits for the client. A recv of 0 or less
            // means the client closed the connection, so the rest is not written. If the client
            // stays silent until the patience runs out, the rest is written anyway.
            if (i == reply.awaitCloseAfter && waitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                request.peerClosedEarly = true;
                return request;
            }
            // A failed send also counts as the client hanging up early.
            if (!sendAll(fd, reply.pieces[i])) {
                request.peerClosedEarly = true;
                return request;
            }
        }
        ::shutdown(fd, SHUT_WR);
        return request;
    }

    std::vector<ScriptedReply> replies_;
    std::vector<ServedRequest> served_;
    // -1 means no socket, so the destructor closes only a real one.
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Content-Length counts bytes, so Chinese text in a body is measured in UTF-8 bytes, not
// characters.
ScriptedReply plainReply(std::string body, std::string status = "200 OK") {
    ScriptedReply reply;
    reply.head = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    reply.pieces = {std::move(body)};
    return reply;
}

// Builds one server-sent event: a "data: " line with a single choice's delta, ended by a blank
// line.
std::string deltaEvent(std::string_view member, std::string_view piece) {
    nlohmann::json delta = {{"choices", {{{"index", 0}, {"delta", {{std::string(member), std::string(piece)}}}}}}};
    return "data: " + delta.dump() + "\n\n";
}

// Non-ASCII text, a quote and a newline check how the body and its printed copy escape.
const std::vector<ChatMessage> kMessages = {{"system", "你是购物专家。"}, {"user", "评价\"牛奶\"\n谢谢"}};

// Records every piece the client streams, and echoes it to the console like the analysis stages.
struct Pieces {
    // Keeps each streamed piece with its reasoning flag in arrival order, and prints it to the
    // console the way the analysis stages do.
    explicit Pieces(std::ostream& console) : console(console) {}
    std::ostream& console;
    std::vector<std::pair<std::string, bool>> seen;
    StreamCallback callback() {
        // The callback captures this, so a Pieces must outlive any call that uses its callback.
        return [this](std::string_view piece, bool isReasoning) {
            seen.emplace_back(std::string(piece), isReasoning);
            console << piece;
        };
    }
    // Joins only the reasoning pieces, or only the content pieces, in the order they came.
    std::string joined(bool reasoning) const {
        std::string text;
        for (const auto& [piece, isReasoning] : seen) {
            if (isReasoning == reasoning) text += piece;
        }
        return text;
    }
};

// ---------------------------------------------------------------------------------------------
// Plain exchanges

TEST(APIClientPlain, SendsTheBodyPrintsItAndReadsTheReply) {
    LoopbackServer server({plainReply(
        R"({"choices": [{"index": 0, "message": {"role": "assistant", "content": "推荐A", "reasoning_content": ""}}]})")});
    std::ostringstream console;
    // Thinking is on with a 2 KB cap; the reply here is not streamed, so the cap never comes into
    // play.
    APIClient client("qwen-plus", server.baseURL(), "sk-secret-key", true, 2, platform::sharedHttpClient(), console);

    const auto result = client.chatCompletions(kMessages, 0.3, 2048);
    const std::string err = console.str();

    ASSERT_TRUE(result.reply.has_value());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.reply->content, "推荐A");
    // An empty reasoning_content is kept as a present empty string, distinct from a reply that has
    // none.
    EXPECT_EQ(result.reply->reasoning, std::optional<std::string>(""));  // empty, not absent
    EXPECT_EQ(result.httpStatus, 200);

    const auto& requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].head.starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << requests[0].head;
    EXPECT_NE(requests[0].head.find("\r\nAuthorization: Bearer sk-secret-key"), std::string::npos);
    EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/json"), std::string::npos);
    // The sent body is compact JSON with keys in alphabetical order and Chinese text left
    // unescaped, compared byte for byte.
    EXPECT_EQ(requests[0].body,
              R"({"enable_thinking":true,"max_tokens":2048,"messages":[{"content":"你是购物专家。","role":"system"},)"
              R"({"content":"评价\"牛奶\"\n谢谢","role":"user"}],"model":"qwen-plus","temperature":0.3})");

    // The console shows the same body indented by 2 under a fixed header line, and nothing else.
    EXPECT_EQ(err, R"(API Raw requestBody :
{
  "enable_thinking": true,
  "max_tokens": 2048,
  "messages": [
    {
      "content": "你是购物专家。",
      "role": "system"
    },
    {
      "content": "评价\"牛奶\"\n谢谢",
      "role": "user"
    }
  ],
  "model": "qwen-plus",
  "temperature": 0.3
}
)");
    // The key is sent in the Authorization header but never printed.
    EXPECT_EQ(err.find("sk-secret-key"), std::string::npos);
}

// What is written after the printed body, and what comes back.
const std::string kNotFoundHint =
    "模型或地址不存在（请检查 config.ini [analyzer] 的 model，以及 base_url 是否为服务的 OpenAI 兼容地址，通常以 /v1 结尾）";

// One row per failed or malformed reply: the line printed after the body, the reply content or the
// error kind, the HTTP status, the service's message and any cause line.
struct FailureCase {
    const char* label;
    ScriptedReply reply;
    std::string tail;                                  // the client's own line
    std::optional<std::string> content;                // the reply's, when there is one
    std::optional<platform::ChatErrorKind> kind;       // the error's, when there is none
    long status;
    std::optional<std::string> serviceMessage;
    std::string cause = {};                            // the cause line after it, up to the URL
};

// Returns what was printed after the closing "\n}\n" of the printed body, or the whole text when
// there is none.
std::string afterPrintedBody(const std::string& err) {
    const auto end = err.find("\n}\n");
    return end == std::string::npos ? err : err.substr(end + 3);
}

TEST(APIClientPlain, FailureTable) {
    using Kind = platform::ChatErrorKind;
    const std::string mismatch = "API error: Response structure mismatch\n";
    const std::optional<std::string> none;
    // The 401 row shows that an HTTP error carrying a JSON error object is reported as a shape
    // mismatch, with the service's message kept and a cause line added. The empty body prints
    // nothing after the body. The last row shows that a wrongly typed reasoning_content is dropped
    // without any error.
    const std::vector<FailureCase> cases = {
        {"not JSON", plainReply("<html>Bad Gateway</html>", "502 Bad Gateway"),
         "API error: HTTP 502, and the reply is not JSON.\n", none, Kind::notJson, 502, none,
         "⚠️ 分析模型请求失败: HTTP 502 服务前的网关出错或超时"},
        {"not JSON with a good status", plainReply("<html>hello</html>"), "API error: The reply is not valid JSON.\n",
         none, Kind::notJson, 200, none},
        {"no data", plainReply(""), "", none, Kind::emptyReply, 200, none},
        {"HTTP error with an error object", plainReply(R"({"error": {"message": "bad key"}})", "401 Unauthorized"),
         mismatch, none, Kind::unexpectedShape, 401, "bad key",
         "⚠️ 分析模型请求失败: HTTP 401 认证失败（请检查 config.ini [analyzer] 的 api_key）: bad key"},
        {"top level not an object", plainReply(R"([{"message": {"content": "x"}}])"), mismatch, none,
         Kind::unexpectedShape, 200, none},
        {"empty choices", plainReply(R"({"choices": []})"), mismatch, none, Kind::unexpectedShape, 200, none},
        {"choices not objects", plainReply(R"({"choices": [{"message": {"content": "x"}}, 2]})"), mismatch, none,
         Kind::unexpectedShape, 200, none},
        {"no message", plainReply(R"({"choices": [{"delta": {"content": "x"}}]})"), mismatch, none,
         Kind::unexpectedShape, 200, none},
        {"content not a string", plainReply(R"({"choices": [{"message": {"content": null}}]})"), mismatch, none,
         Kind::unexpectedShape, 200, none},
        {"reasoning of the wrong type is left out",
         plainReply(R"({"choices": [{"message": {"content": "好", "reasoning_content": 3}}]})"), "", "好", std::nullopt,
         200, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer server({c.reply});
        std::ostringstream console;
        // Thinking off and a 0 KB cap, so neither affects these rows.
        APIClient client("m", server.baseURL(), "sk-table", false, 0, platform::sharedHttpClient(), console);
        const auto result = client.chatCompletions(kMessages, 0.3, 4096);
        const std::string err = console.str();
        EXPECT_TRUE(err.starts_with("API Raw requestBody :\n{\n")) << err;
        const std::string cause =
            c.cause.empty() ? "" : c.cause + "（URL: " + server.baseURL() + "/chat/completions）\n";
        EXPECT_EQ(afterPrintedBody(err), c.tail + cause);
        ASSERT_EQ(result.reply.has_value(), c.content.has_value());
        if (result.reply) {
            EXPECT_EQ(result.reply->content, *c.content);
            EXPECT_FALSE(result.reply->reasoning.has_value());
        }
        ASSERT_EQ(result.error.has_value(), c.kind.has_value());
        if (result.error) {
            EXPECT_EQ(result.error->kind, *c.kind);
            // The error's text is the line that was printed for it.
            const auto line = failureLine(result, false);
            // failureLine must give back the printed line without its newline, or an empty line
            // when nothing was printed.
            EXPECT_EQ(line.empty() ? "" : line + "\n", c.tail);
        }
        EXPECT_EQ(result.httpStatus, c.status);
        EXPECT_EQ(result.serviceMessage, c.serviceMessage);
        // Each failure leads to exactly one request, with no retry.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(APIClientPlain, TokenUsageOfTheReplyIsKept) {
    // prompt_tokens and completion_tokens from the reply's usage object become usage's
    // promptTokens and completionTokens.
    LoopbackServer server({plainReply(R"({"choices": [{"message": {"content": "好"}}],
                                          "usage": {"prompt_tokens": 120, "completion_tokens": 30}})")});
    std::ostringstream console;
    APIClient client("m", server.baseURL(), "k", false, 0, platform::sharedHttpClient(), console);
    const auto result = client.chatCompletions(kMessages, 0.3, 4096);
    ASSERT_TRUE(result.reply && result.reply->usage);
    EXPECT_EQ(result.reply->usage->promptTokens, 120);
    EXPECT_EQ(result.reply->usage->completionTokens, 30);
}

// Binding to port 0 yields a free port that is closed again, so nothing listens there when the
// client connects.
int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The same client fails to connect twice, once plain and once streamed, and each prints its own
// prefix.
TEST(APIClientPlain, TransportErrorsAreReportedInBothModes) {
    const std::string baseURL = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/v1";
    std::ostringstream console;
    APIClient client("m", baseURL, "k", true, 1, platform::sharedHttpClient(), console);

    auto result = client.chatCompletions(kMessages, 0.3, 10);
    std::string err = afterPrintedBody(console.str());
    // "API error: " with its newline is 12 characters, so the size check requires some text
    // explaining the error.
    EXPECT_TRUE(err.starts_with("API error: ") && err.size() > 12 && err.ends_with("\n")) << err;
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind, platform::ChatErrorKind::transport);
    EXPECT_EQ(failureLine(result, false) + "\n", err);
    // No response arrived, so no status was recorded.
    EXPECT_EQ(result.httpStatus, 0);

    // The console is cleared so only the streamed attempt's output is checked.
    console.str("");
    Pieces pieces(console);
    result = client.chatCompletions(kMessages, 0.3, 10, pieces.callback());
    err = afterPrintedBody(console.str());
    // "API streaming error: " with its newline is 22 characters; again some text must follow the
    // prefix.
    EXPECT_TRUE(err.starts_with("API streaming error: ") && err.size() > 22 && err.ends_with("\n")) << err;
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind, platform::ChatErrorKind::transport);
}

// With no scripted replies, the server thread ends at once and accepts nothing.
TEST(APIClientPlain, InvalidUrlSendsNothing) {
    // A server that expects no connection at all.
    LoopbackServer server({});
    std::ostringstream console;
    APIClient client("m", "not a url", "k", true, 2, platform::sharedHttpClient(), console);
    Pieces pieces(console);
    const auto plain = client.chatCompletions(kMessages, 0.3, 10);
    const auto streamed = client.chatCompletions(kMessages, 0.3, 10, pieces.callback());
    // The URL is rejected before the body is printed, so each call prints only the invalid-URL
    // line.
    EXPECT_EQ(console.str(),
              "⚠️ API URL 无效: not a url/chat/completions\n⚠️ API URL 无效: not a url/chat/completions\n");
    for (const auto* result : {&plain, &streamed}) {
        ASSERT_TRUE(result->error.has_value());
        EXPECT_EQ(result->error->kind, platform::ChatErrorKind::invalidUrl);
        EXPECT_EQ(failureLine(*result, false), "⚠️ API URL 无效: not a url/chat/completions");
    }
}

TEST(APIClientPlain, ReasoningCapInBytesIsClampedOrOff) {
    struct Case {
        std::int64_t kb;
        std::int64_t bytes;
    };
    std::ostringstream console;
    // KB become bytes by times 1024, and non-positive values turn the cap off. max/1024 =
    // 9007199254740991 gives 9223372036854774784 exactly, while one more would overflow and is
    // clamped to the int64 maximum.
    for (const auto& c : {Case{2, 2048}, Case{0, 0}, Case{-5, 0},
                          Case{std::numeric_limits<std::int64_t>::max() / 1024, std::numeric_limits<std::int64_t>::max() / 1024 * 1024},
                          Case{std::numeric_limits<std::int64_t>::max() / 1024 + 1, std::numeric_limits<std::int64_t>::max()}}) {
        SCOPED_TRACE(c.kb);
        // The port-1 URL is never contacted; only the computed cap is read.
        APIClient client("m", "http://127.0.0.1:1", "k", true, c.kb, platform::sharedHttpClient(), console);
        EXPECT_EQ(client.maxReasoningBytes(), c.bytes);
    }
}

// ---------------------------------------------------------------------------------------------
// Streamed exchanges

// Hands the streamed body to the client in the chunks given; records the requests.
class ChunkedHttp : public platform::HttpClient {
public:
    std::vector<std::string> chunks;
    std::vector<platform::HttpRequest> requests;
    platform::HttpResponse post(const platform::HttpRequest& request, const platform::ChunkHandler& onChunk) override {
        requests.push_back(request);
        platform::HttpResponse response;
        response.status = 200;
        for (const auto& chunk : chunks) {
            response.bodyReceived = true;
            if (!onChunk(chunk)) {
                response.cancelled = true;
                response.transportError = "cancelled by the receiver";
                break;
            }
        }
        return response;
    }
};

// The stream mixes edge cases: a comment event is ignored, and an event with three data lines, one
// without the space and one indented with a trailing tab, yields three pieces. Non-JSON data and
// empty choices are skipped. "[DONE]" drops the rest of its own event but not later events, and
// the last event counts without a closing blank line.
TEST(APIClientStream, SplitAtEveryByteThroughChineseText) {
    // Several data lines in one event, a line without the space (read too), "[DONE]" ending only its own event,
    // comments and noise, and a last event with no blank line after it.
    const std::string stream =
        ": keep-alive\n\n" + deltaEvent("reasoning_content", "先看配料，") +
        "data: " + R"({"choices":[{"delta":{"reasoning_content":"再看价格。"}}]})" + "\n" +
        "data:" + R"({"choices":[{"delta":{"content":"不算"}}]})" + "\n" +
        "  data: " + R"({"choices":[{"delta":{"content":"推荐"}}]})" + "\t\n\n" +
        "data: not json\n\n" + "data: " + R"({"choices":[]})" + "\n\n" +
        "data: [DONE]\n" + "data: " + R"({"choices":[{"delta":{"content":"不算"}}]})" + "\n\n" +
        deltaEvent("content", "有机纯牛奶") + "data: " + R"({"choices":[{"delta":{"content":"（1L）"}}]})";

    // Only one "不算" is expected: the one after "[DONE]" in the same event must not appear.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"先看配料，", true}, {"再看价格。", true}, {"不算", false}, {"推荐", false}, {"有机纯牛奶", false}, {"（1L）", false}};

    // Feeding the stream one byte at a time splits multi-byte characters and lines, yet the same
    // whole pieces must come out as with a single chunk.
    for (const bool byteByByte : {true, false}) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "one chunk");
        ChunkedHttp http;
        if (byteByByte) {
            for (const char byte : stream) http.chunks.emplace_back(1, byte);
        } else {
            http.chunks = {stream};
        }
        std::ostringstream console;
        APIClient client("m", "https://api.example.com/v1", "k", true, 1, http, console);
        Pieces pieces(console);
        const auto result = client.chatCompletions(kMessages, 0.3, 2048, pieces.callback());
        const std::string err = console.str();

        ASSERT_TRUE(result.reply.has_value());
        EXPECT_EQ(result.reply->content, "不算推荐有机纯牛奶（1L）");
        EXPECT_EQ(result.reply->reasoning, std::optional<std::string>("先看配料，再看价格。"));
        EXPECT_EQ(pieces.seen, expected);
        ASSERT_EQ(http.requests.size(), 1u);
        EXPECT_EQ(http.requests[0].url, "https://api.example.com/v1/chat/completions");
        const auto body = nlohmann::json::parse(http.requests[0].body);
        EXPECT_EQ(body["stream"], true);
        EXPECT_EQ(body["enable_thinking"], true);
        EXPECT_TRUE(err.starts_with("API Raw requestBody (streaming):\n{\n")) << err;
        // The printed streaming body adds stream and stream_options, sorted between messages and
        // temperature.
        EXPECT_NE(err.find("\n  \"stream\": true,\n  \"stream_options\": {\n    \"include_usage\": true\n  },\n"
                           "  \"temperature\": 0.3\n}\n"),
                  std::string::npos)
            << err;
    }
}

TEST(APIClientStream, RefusalsInsideA200ReplyAreNamed) {
    // An error event, or one JSON error object instead of a stream: both are the service's refusal.
    const std::string line =
        "⚠️ 分析模型请求失败: HTTP 200: rate limited（URL: https://api.example.com/v1/chat/completions）\n";
    // The first body is a JSON error object where a stream was expected; the second is an error
    // event inside the stream. Both are counted as refusals.
    for (const std::string body : {R"({"error": {"message": "rate limited"}})",
                                   "data:{\"error\":{\"message\":\"rate limited\"}}\n\n"}) {
        SCOPED_TRACE(body);
        ChunkedHttp http;
        http.chunks = {body};
        std::ostringstream console;
        APIClient client("m", "https://api.example.com/v1", "k", false, 0, http, console);
        Pieces pieces(console);
        const auto result = client.chatCompletions(kMessages, 0.3, 2048, pieces.callback());
        EXPECT_FALSE(result.reply.has_value());
        EXPECT_TRUE(result.hasErrorKind(platform::ChatErrorKind::refused));
        EXPECT_TRUE(console.str().ends_with("\n}\n" + line)) << console.str();
    }
}

// Three connections for two calls: the 400 refusing enable_thinking is followed at once by a retry
// without it, and the second call leaves it out too.
TEST(APIClientStream, ARefusedMemberIsLeftOutForTheRun) {
    // OpenAI's refusal of a member it does not know; then the service answers.
    LoopbackServer server(
        {plainReply(R"({"error":{"message":"Unrecognized request argument supplied: enable_thinking"}})", "400 Bad Request"),
         plainReply(R"({"choices":[{"message":{"content":"好"}}]})"),
         plainReply(R"({"choices":[{"message":{"content":"又好"}}]})")});
    std::ostringstream console;
    APIClient client("m", server.baseURL(), "k", true, 0, platform::sharedHttpClient(), console);
    EXPECT_EQ(client.chatCompletions(kMessages, 0.3, 2048).reply->content, "好");
    EXPECT_EQ(client.chatCompletions(kMessages, 0.3, 2048).reply->content, "又好");
    const auto& requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].body.find("\"enable_thinking\":true"), std::string::npos);
    EXPECT_EQ(requests[1].body.find("enable_thinking"), std::string::npos);
    EXPECT_EQ(requests[2].body.find("enable_thinking"), std::string::npos);
    const std::string notice = "⚠️ 分析模型服务不接受请求字段 enable_thinking，之后的请求不再发送该字段\n";
    // The first and last match being the same position means the notice was printed once.
    EXPECT_EQ(console.str().find(notice), console.str().rfind(notice)) << "said once";
    // The notice sits between the first printed body and the retry's printed body.
    EXPECT_NE(console.str().find("}\n" + notice + "API Raw requestBody :\n"), std::string::npos) << console.str();
}

// Without Content-Length, the body ends when the server shuts down its write side.
ScriptedReply streamReply(std::vector<std::string> pieces, std::string status = "200 OK") {
    ScriptedReply reply;
    reply.head = "HTTP/1.1 " + status + "\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    reply.pieces = std::move(pieces);
    return reply;
}

// A 404 body with no data lines is taken as a stream that ends empty: a reply with empty content,
// with the status and service message kept for the cause line.
TEST(APIClientStream, FailedStatusKeepsTheServicesMessage) {
    // A stream without data lines is an empty answer, as it always was; only the cause line says why.
    LoopbackServer server({streamReply({R"({"error": {"message": "model not found"}})"}, "404 Not Found")});
    std::ostringstream console;
    APIClient client("m", server.baseURL(), "k", false, 0, platform::sharedHttpClient(), console);
    Pieces pieces(console);
    const auto result = client.chatCompletions(kMessages, 0.3, 2048, pieces.callback());
    ASSERT_TRUE(result.reply.has_value());
    EXPECT_EQ(result.reply->content, "");
    EXPECT_EQ(result.httpStatus, 404);
    EXPECT_EQ(result.serviceMessage, "model not found");
    EXPECT_TRUE(console.str().ends_with("\n}\n⚠️ 分析模型请求失败: HTTP 404 " + kNotFoundHint + ": model not found（URL: " +
                                        server.baseURL() + "/chat/completions）\n"))
        << console.str();
}

// serviceFailureLine builds the cause line from status, message, body start and URL. It replaces
// the given key with "***", takes an HTML page's title when there is no message, adds a hint for
// each status it knows, and prints the URL without its credentials.
TEST(APIClientCause, LineForEachRefusal) {
    const auto chat = [](long status, std::optional<std::string> message, std::string body,
                         std::string url = "https://api.example.com/v1/chat/completions") {
        platform::ChatResult result;
        result.httpStatus = status;
        result.serviceMessage = std::move(message);
        result.bodyStart = std::move(body);
        result.url = std::move(url);
        return result;
    };
    const std::string at = "（URL: https://api.example.com/v1/chat/completions）";
    const struct {
        const char* label;
        platform::ChatResult chat;
        std::string line;
    } cases[] = {
        {"forbidden, the key quoted by the service is hidden",
         chat(403, "Key sk-live-123456 may not use this model", "{...}"),
         "⚠️ 分析模型请求失败: HTTP 403 认证失败（请检查 config.ini [analyzer] 的 api_key）: Key *** may not use this "
         "model" + at},
        {"a web server's page for a wrong base URL, by its title",
         chat(404, std::nullopt, "<html>\r\n<title>404 Not Found</title>\r\n</html>"),
         "⚠️ 分析模型请求失败: HTTP 404 Not Found " + kNotFoundHint + at},
        {"a gateway's page", chat(502, std::nullopt, "<html><head><title>502 Bad Gateway</title></head>"),
         "⚠️ 分析模型请求失败: HTTP 502 Bad Gateway 服务前的网关出错或超时" + at},
        {"rate limit", chat(429, "Rate limit reached", ""),
         "⚠️ 分析模型请求失败: HTTP 429 请求过多或额度不足: Rate limit reached" + at},
        {"a server error without a body", chat(500, std::nullopt, ""), "⚠️ 分析模型请求失败: HTTP 500" + at},
        {"credentials in the URL are left out",
         chat(503, std::nullopt, "busy", "https://user:pw@api.example.com/v1/chat/completions"),
         "⚠️ 分析模型请求失败: HTTP 503 服务前的网关出错或超时: busy" + at},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(serviceFailureLine(c.chat, "sk-live-123456"), c.line);
    }
}

// Ten events of 100 Chinese characters (300 UTF-8 bytes) each: the seventh passes 2048 bytes.
std::string longReasoningEvents(std::string_view character) {
    std::string piece;
    for (int i = 0; i < 100; ++i) piece += character;
    std::string events;
    for (int i = 0; i < 10; ++i) events += deltaEvent("reasoning_content", piece);
    return events;
}

TEST(APIClientStream, ReasoningOverTheCapCancelsAndRetriesWithoutThinking) {
    // The first reply sends all ten reasoning events as piece 0, then waits for the client before
    // the content.
    ScriptedReply first = streamReply({longReasoningEvents("想"), deltaEvent("content", "不该出现") + "data: [DONE]\n\n"});
    first.awaitCloseAfter = 1;  // the rest is written only if the client keeps listening
    ScriptedReply second = streamReply({longReasoningEvents("再"), deltaEvent("content", "结果"), "data: [DONE]\n\n"});
    LoopbackServer server({first, second});

    std::ostringstream console;
    // A 2 KB cap means 2048 bytes, so the seventh reasoning event crosses it.
    APIClient client("qwen3", server.baseURL(), "k", true, 2, platform::sharedHttpClient(), console);
    Pieces pieces(console);
    const auto result = client.chatCompletions(kMessages, 0.3, 4096, pieces.callback());
    const std::string err = console.str();

    const auto& requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The client closed the first connection, showing it cancelled rather than reading to the end.
    EXPECT_TRUE(requests[0].peerClosedEarly);
    EXPECT_FALSE(requests[1].peerClosedEarly);
    const auto firstBody = nlohmann::json::parse(requests[0].body);
    const auto secondBody = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(firstBody["enable_thinking"], true);
    // The retry turns thinking off explicitly and still streams.
    EXPECT_EQ(secondBody["enable_thinking"], false);
    EXPECT_EQ(secondBody["stream"], true);

    // The retry has no cap: its 3000 bytes of reasoning come back whole.
    ASSERT_TRUE(result.reply.has_value());
    EXPECT_EQ(result.reply->content, "结果");
    ASSERT_TRUE(result.reply->reasoning.has_value());
    EXPECT_EQ(result.reply->reasoning->size(), 3000u);

    // Stopped at once: the seventh reasoning piece was the last of the first attempt.
    std::size_t firstAttemptPieces = 0;
    // Counts the leading pieces from the first attempt. The piece that crossed the cap is still
    // handed to the callback, so seven arrive.
    while (firstAttemptPieces < pieces.seen.size() && pieces.seen[firstAttemptPieces].first.starts_with("想"))
        ++firstAttemptPieces;
    EXPECT_EQ(firstAttemptPieces, 7u);
    EXPECT_EQ(pieces.joined(false), "结果");

    const std::string notice = "\n⚠️ 推理内容超过 2KB 上限，关闭思考模式重试...\n";
    const auto noticeAt = err.find(notice);
    ASSERT_NE(noticeAt, std::string::npos) << err;
    // In the console, the first attempt's reasoning comes before the notice and the retry's comes
    // after it.
    EXPECT_LT(err.find("想想想"), noticeAt);
    EXPECT_GT(err.find("再再再"), noticeAt);
    // The first attempt's content was never written, since the client hung up.
    EXPECT_EQ(err.find("不该出现"), std::string::npos);
    EXPECT_EQ(err.find("API streaming error"), std::string::npos);
}

TEST(APIClientStream, NoCancellationWithoutACap) {
    struct Case {
        const char* label;
        bool thinking;
        std::int64_t capKB;
    };
    // With a zero cap or thinking off, no cap applies and the whole stream must arrive in one
    // request.
    for (const auto& c : {Case{"cap 0", true, 0}, Case{"thinking off", false, 2}}) {
        SCOPED_TRACE(c.label);
        // Everything arrives, so a cancellation would show as a missing piece of the result.
        ScriptedReply reply = streamReply({longReasoningEvents("想"), deltaEvent("content", "结果") + "data: [DONE]\n\n"});
        LoopbackServer server({reply});
        std::ostringstream console;
        APIClient client("m", server.baseURL(), "k", c.thinking, c.capKB, platform::sharedHttpClient(), console);
        Pieces pieces(console);
        const auto result = client.chatCompletions(kMessages, 0.3, 4096, pieces.callback());
        const std::string err = console.str();

        ASSERT_TRUE(result.reply.has_value());
        EXPECT_EQ(result.reply->content, "结果");
        EXPECT_EQ(result.reply->reasoning->size(), 3000u);
        EXPECT_EQ(err.find("推理内容超过"), std::string::npos);
        const auto& requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].peerClosedEarly);
        EXPECT_EQ(nlohmann::json::parse(requests[0].body)["enable_thinking"], c.thinking);
    }
}

TEST(APIClientStream, OverflowThenRetryWithoutCap) {
    ChunkedHttp http;
    // ChunkedHttp replays the same chunks for every request, so the retry gets the same reasoning
    // and no content.
    http.chunks = {longReasoningEvents("想")};
    // Both attempts get the same long reasoning; the second has no cap, so it succeeds with empty content.
    std::ostringstream console;
    // A 1 KB cap is 1024 bytes, first crossed by the fourth event at 1200 bytes.
    APIClient client("m", "https://api.example.com/v1", "k", true, 1, http, console);
    Pieces pieces(console);
    const auto result = client.chatCompletions(kMessages, 0.3, 4096, pieces.callback());
    const std::string err = console.str();
    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_NE(err.find("\n⚠️ 推理内容超过 1KB 上限，关闭思考模式重试...\n"), std::string::npos);
    ASSERT_TRUE(result.reply.has_value());
    // The uncapped retry succeeds with all 3000 bytes of reasoning and empty content.
    EXPECT_EQ(result.reply->content, "");
    EXPECT_EQ(result.reply->reasoning->size(), 3000u);
}

TEST(APIClientStream, EndlessStreamIsCutOffWithAnError) {
    struct Case {
        const char* label;
        std::string first;  // then the same megabyte of filler again and again
        std::string filler;
    };
    const std::string megabyte(1u << 20, 'x');
    // One case is a single data line that never ends; the other is complete content events of a
    // mebibyte each. Both offer about 41 MiB in all.
    const Case cases[] = {
        {"one event that never closes", "data: ", megabyte},
        {"content that never ends", "", deltaEvent("content", megabyte)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ChunkedHttp http;
        http.chunks.push_back(c.first);
        // The client must give up with streamTooLarge before the chunks run out, and must not
        // retry.
        for (int i = 0; i < 40; ++i) http.chunks.push_back(c.filler);
        std::ostringstream console;
        APIClient client("m", "https://api.example.com/v1", "k", false, 0, http, console);
        // An empty callback still selects the streaming mode.
        const auto result = client.chatCompletions(kMessages, 0.3, 2048, [](std::string_view, bool) {});
        const std::string err = console.str();
        EXPECT_FALSE(result.reply.has_value());
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->kind, platform::ChatErrorKind::streamTooLarge);
        EXPECT_TRUE(err.ends_with("\nAPI streaming error: The streamed reply is too large.\n")) << err.substr(0, 200);
        EXPECT_EQ(http.requests.size(), 1u);
    }
}

}  // namespace
}  // namespace basketeer

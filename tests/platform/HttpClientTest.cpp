/*
 * Tests the HTTP client returned by sharedHttpClient against servers on the loopback interface.
 * LoopbackServer accepts one connection at a time on its own thread and records each request
 * before handing the socket to a scripted responder. The test reads back what arrived, and because
 * responders write raw HTTP, each case controls framing, timing and closing exactly. The later
 * tests use ChatServerProcess, which reports the connection number of each request it serves, to
 * check connection reuse. The last tests cover the plain helpers for TLS trust and URL checking.
 */
#include "platform/Http.h"
#include "platform/Text.h"

#include "support/ChatServerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

struct ReceivedRequest {
    std::string head;  // request line and headers
    std::string body;
};

// A one-thread HTTP server on 127.0.0.1 that serves connections one after another with a
// scripted responder; the responder writes the raw response to the socket.
class LoopbackServer {
public:
    using Responder = std::function<void(int fd, const ReceivedRequest&)>;

    // A zeroed address has port 0, so the kernel picks a free port, read back by getsockname. A
    // failure is reported, but the thread still starts so that the destructor can join it.
    explicit LoopbackServer(Responder respond) : respond_(std::move(respond)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "could not listen on loopback";
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The serving loop notices stop_ within one 20 ms poll, but only after any running responder
    // returns, so a responder that waits also delays the destructor.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string url(std::string_view path = "/v1/chat/completions") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Returns a copy taken under the lock, since the serving thread may still be appending.
    std::vector<ReceivedRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Helpers for responders.
    static bool send(int fd, std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; partial
            // sends loop until all the data is out.
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    static bool sendChunk(int fd, std::string_view data) {
        char size[32];
        // Chunked framing is the size in hex, CRLF, the data, then CRLF; 16 bytes go out as 10,
        // CRLF, then the data.
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return send(fd, size) && send(fd, data) && send(fd, "\r\n");
    }
    // Waits (bounded) until the client has closed its end.
    static bool waitForClose(int fd, std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        char buffer[256];
        // Polls in 50 ms slices and discards anything received. recv returning 0 (end of stream)
        // or an error counts as closed, and running out of time returns false.
        while (std::chrono::steady_clock::now() < until) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return true;
            }
        }
        return false;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            // The short poll lets the loop check stop_ every 20 ms instead of blocking in accept.
            if (::poll(&entry, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            ReceivedRequest request;
            // A connection that closes before a full request arrives is dropped unrecorded and
            // gets no response.
            if (readRequest(fd, request)) {
                {
                    std::lock_guard lock(mutex_);
                    // Recorded before responding, so by the time the client has its reply, the
                    // request is visible to requests().
                    requests_.push_back(request);
                }
                respond_(fd, request);
            }
            ::close(fd);
        }
    }
    // Reads until the blank line that ends the head, then until the body reaches Content-Length;
    // bytes that came with the head count toward it.
    static bool readRequest(int fd, ReceivedRequest& request) {
        std::string data;
        char buffer[65536];
        std::size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        request.head = data.substr(0, headEnd);
        std::size_t length = 0;
        for (const auto& line : split(request.head, "\r\n")) {
            if (toLowerAscii(line).rfind("content-length:", 0) == 0) {
                // 15 is the length of content-length:. The header is matched without regard to
                // case, and a bad number counts as 0.
                length = static_cast<std::size_t>(parseInt64(trim(line.substr(15))).value_or(0));
            }
        }
        request.body = data.substr(headEnd + 4);
        while (request.body.size() < length) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    Responder respond_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// Sends an exact Content-Length with Connection: close; the reason phrase is arbitrary, as the
// tests check only the status number.
std::string plainResponse(int status, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The defaults are a 60 s stall limit and a 1 MiB (1 << 20) body bound.
HttpRequest requestTo(std::string url, std::chrono::milliseconds stallTimeout = 60s, std::size_t maxBodyBytes = 1 << 20) {
    HttpRequest request;
    request.url = std::move(url);
    request.stallTimeout = stallTimeout;
    request.maxBodyBytes = maxBodyBytes;
    return request;
}

// There is no Content-Length; the end of the body is marked by the zero-size chunk.
constexpr std::string_view kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

TEST(HttpClient, PostsHeadersAndBodyAndReturnsTheReply) {
    LoopbackServer server([](int fd, const ReceivedRequest&) { LoopbackServer::send(fd, plainResponse(201, "{\"ok\":1}")); });
    HttpRequest request;
    request.url = server.url();
    request.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}};
    request.body = std::string(300000, 'x') + "中文";  // large enough that libcurl would otherwise expect 100-continue

    const auto response = sharedHttpClient().post(request);
    EXPECT_FALSE(response.transportError) << *response.transportError;
    EXPECT_EQ(response.status, 201);
    EXPECT_TRUE(response.bodyReceived);
    EXPECT_EQ(response.body, "{\"ok\":1}");

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    // The head arrives verbatim, so headers can be checked line by line, exactly as given.
    const auto headLines = split(received[0].head, "\r\n");
    EXPECT_EQ(headLines[0], "POST /v1/chat/completions HTTP/1.1");
    const auto hasLine = [&](std::string_view line) {
        return std::find(headLines.begin(), headLines.end(), line) != headLines.end();
    };
    EXPECT_TRUE(hasLine("Authorization: Bearer secret"));
    EXPECT_TRUE(hasLine("Content-Type: application/json"));
    // No Expect header went out, so the body was sent without waiting for a 100 Continue.
    EXPECT_FALSE(contains(toLowerAscii(received[0].head), "expect:"));
    EXPECT_EQ(received[0].body, request.body);
}

TEST(HttpClient, ErrorStatusIsNotATransportError) {
    LoopbackServer server([](int fd, const ReceivedRequest&) {
        LoopbackServer::send(fd, plainResponse(500, R"({"error":{"message":"boom"}})"));
    });
    // A 500 with a body is a normal reply: the status and body are returned, and transportError
    // stays empty.
    const auto response = sharedHttpClient().post(requestTo(server.url()));
    EXPECT_FALSE(response.transportError);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, R"({"error":{"message":"boom"}})");
}

TEST(HttpClient, StreamedBodyGoesToTheHandlerOnly) {
    LoopbackServer server([](int fd, const ReceivedRequest&) {
        LoopbackServer::send(fd, kChunkedHead);
        // The second event is split across two chunks, and the sleeps keep the pieces apart, so
        // the handler sees raw bytes, not whole events.
        for (const char* piece : {"data: {\"a\":1}\n\n", "data: {\"b\"", ":2}\n\ndata: [DONE]\n\n"}) {
            LoopbackServer::sendChunk(fd, piece);
            std::this_thread::sleep_for(10ms);
        }
        LoopbackServer::send(fd, "0\r\n\r\n");
    });
    std::string streamed;
    int pieces = 0;
    const auto response = sharedHttpClient().post(requestTo(server.url()), [&](std::string_view chunk) {
        streamed += chunk;
        ++pieces;
        return true;
    });
    EXPECT_FALSE(response.transportError);
    EXPECT_FALSE(response.cancelled);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.bodyReceived);
    // A streamed reply's body goes only to the handler, so response.body stays empty.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(streamed, "data: {\"a\":1}\n\ndata: {\"b\":2}\n\ndata: [DONE]\n\n");
    EXPECT_GE(pieces, 2);
}

TEST(HttpClient, HandlerReturningFalseCancelsAndClosesTheConnection) {
    // Atomic because the responder sets it on the server thread.
    std::atomic<bool> clientClosed{false};
    {
        LoopbackServer server([&](int fd, const ReceivedRequest&) {
            LoopbackServer::send(fd, kChunkedHead);
            LoopbackServer::sendChunk(fd, "first");
            // Without the cancel this stream would never end.
            clientClosed = LoopbackServer::waitForClose(fd);
        });
        int calls = 0;
        // Returning false on the first chunk asks the client to stop.
        const auto response = sharedHttpClient().post(requestTo(server.url()), [&](std::string_view) {
            ++calls;
            return false;
        });
        // A cancel is reported both as cancelled and as a transport error, with the body marked as
        // having started.
        EXPECT_TRUE(response.cancelled);
        EXPECT_TRUE(response.transportError);
        EXPECT_TRUE(response.bodyReceived);
        EXPECT_EQ(calls, 1);
    }  // the server has finished its responder here
    // True means the client closed its end within waitForClose's ten seconds, instead of leaving
    // the stream open.
    EXPECT_TRUE(clientClosed);
}

TEST(HttpClient, StallTimeoutEndsASilentExchangeButNotATrickle) {
    LoopbackServer silent([](int fd, const ReceivedRequest&) {
        LoopbackServer::send(fd, kChunkedHead);
        LoopbackServer::sendChunk(fd, "data: partial");
        LoopbackServer::waitForClose(fd);
    });
    // 300 ms of silence after the partial chunk is enough to end the exchange.
    auto request = requestTo(silent.url(), 300ms);
    std::string streamed;
    const auto stalled = sharedHttpClient().post(request, [&](std::string_view chunk) {
        streamed += chunk;
        return true;
    });
    ASSERT_TRUE(stalled.transportError);
    EXPECT_TRUE(contains(*stalled.transportError, "timed out")) << *stalled.transportError;
    EXPECT_FALSE(stalled.cancelled);
    // The data sent before the silence still reached the handler.
    EXPECT_EQ(streamed, "data: partial");

    // A reply that keeps arriving, slowly, for twice the stall time-out (with a wide margin between
    // bytes, so that a busy machine does not make it look silent).
    LoopbackServer trickle([](int fd, const ReceivedRequest&) {
        LoopbackServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 40\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 40; ++i) {
            if (!LoopbackServer::send(fd, "x")) return;
            std::this_thread::sleep_for(50ms);
        }
    });
    request.url = trickle.url();
    // A byte comes every 50 ms for about two seconds, so the 1000 ms stall limit is never reached,
    // although the whole reply takes twice as long.
    request.stallTimeout = 1000ms;
    const auto slow = sharedHttpClient().post(request);
    EXPECT_FALSE(slow.transportError) << *slow.transportError;
    EXPECT_EQ(slow.body, std::string(40, 'x'));
}

TEST(HttpClient, ServerThatAcceptsButNeverAnswersTimesOut) {
    // The request is accepted and read, but nothing is written back, so the 200 ms stall limit
    // ends the exchange before any status arrives.
    LoopbackServer server([](int fd, const ReceivedRequest&) { LoopbackServer::waitForClose(fd); });
    const auto response = sharedHttpClient().post(requestTo(server.url(), 200ms));
    ASSERT_TRUE(response.transportError);
    EXPECT_TRUE(contains(*response.transportError, "timed out")) << *response.transportError;
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.bodyReceived);
}

TEST(HttpClient, ConnectionRefusedIsATransportError) {
    // A port that was just free and has nobody listening.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const auto url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    const auto response = sharedHttpClient().post(requestTo(url));
    ASSERT_TRUE(response.transportError);
    EXPECT_FALSE(response.transportError->empty());
    EXPECT_EQ(response.status, 0);
    // A refusal is not a cancel.
    EXPECT_FALSE(response.cancelled);
}

TEST(HttpClient, PlainBodyLargerThanTheBoundFails) {
    LoopbackServer server([](int fd, const ReceivedRequest&) { LoopbackServer::send(fd, plainResponse(200, std::string(1000, 'y'))); });
    // A bound of 999 is one byte below the 1000-byte body and fails; 1000 fits exactly, so the
    // bound is inclusive.
    const auto tooLarge = sharedHttpClient().post(requestTo(server.url(), 60s, 999));
    ASSERT_TRUE(tooLarge.transportError);
    EXPECT_TRUE(contains(*tooLarge.transportError, "too large")) << *tooLarge.transportError;
    const auto fits = sharedHttpClient().post(requestTo(server.url(), 60s, 1000));
    EXPECT_FALSE(fits.transportError);
    EXPECT_EQ(fits.body.size(), 1000u);
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    LoopbackServer server([](int fd, const ReceivedRequest&) {
        LoopbackServer::send(fd, "HTTP/1.1 307 Moved\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    });
    const auto response = sharedHttpClient().post(requestTo(server.url()));
    // The 307 comes back as the status, and only one request reached the server, so none went to
    // /elsewhere.
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, ConcurrentRequestsEachGetTheirOwnReply) {
    LoopbackServer server([](int fd, const ReceivedRequest& request) { LoopbackServer::send(fd, plainResponse(200, request.body)); });
    std::vector<std::string> replies(4);
    std::vector<std::thread> threads;
    // Four threads share the one client at once. The server echoes each body, so each thread must
    // get back its own index.
    for (std::size_t i = 0; i < replies.size(); ++i) {
        threads.emplace_back([&, i] {
            auto request = requestTo(server.url());
            request.body = std::to_string(i);
            replies[i] = sharedHttpClient().post(request).body;
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i], std::to_string(i));
}

TEST(HttpClient, TotalTimeoutEndsATrickleThatNeverStalls) {
    LoopbackServer trickle([](int fd, const ReceivedRequest&) {
        LoopbackServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 100; ++i) {
            if (!LoopbackServer::send(fd, "x")) return;
            std::this_thread::sleep_for(50ms);
        }
    });
    // A byte comes every 50 ms, so the 5 s stall limit is never reached. The whole reply would
    // take 100 × 50 ms = 5 s, so the 600 ms total limit ends it first.
    auto request = requestTo(trickle.url(), 5s);
    request.totalTimeout = 600ms;
    const auto response = sharedHttpClient().post(request);
    ASSERT_TRUE(response.transportError);
    EXPECT_EQ(*response.transportError, "timed out: no complete reply within 600 ms");
    // Part of the body had arrived when the total limit ended the exchange.
    EXPECT_TRUE(response.bodyReceived);
}

// Connection reuse, seen from the stand-in chat server, which numbers the connections it accepts.
class HttpConnectionReuse : public testing::Test {
protected:
    // The 20 s stall limit leaves room for a slow machine; streamed asks the server for an event
    // stream.
    static HttpRequest chatRequest(const testsupport::ChatServerProcess& server, bool streamed = false) {
        HttpRequest request;
        request.url = server.baseUrl() + "/chat/completions";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = streamed ? R"({"model":"m","stream":true})" : R"({"model":"m"})";
        request.stallTimeout = 20s;
        return request;
    }
    // Gives one number per served request, or 0 if the server's entry has none.
    static std::vector<int> connections(const testsupport::ChatServerProcess& server) {
        std::vector<int> numbers;
        for (const auto& entry : server.requests()) numbers.push_back(entry.value("connection", 0));
        return numbers;
    }
    // A queued reply carrying the given content.
    static nlohmann::json reply(const std::string& content) { return {{"content", content}}; }
};

TEST_F(HttpConnectionReuse, SuccessiveExchangesShareOneConnection) {
    // Three replies queued under * are served in order, so the loop expects a, then b, then c.
    testsupport::ChatServerProcess server(nlohmann::json{{"queues", {{"*", {reply("a"), reply("b"), reply("c")}}}}});
    ASSERT_TRUE(server.running());
    for (const char* expected : {"\"a\"", "\"b\"", "\"c\""}) {
        const auto response = sharedHttpClient().post(chatRequest(server));
        ASSERT_FALSE(response.transportError) << *response.transportError;
        EXPECT_EQ(response.status, 200);
        EXPECT_TRUE(contains(response.body, expected)) << response.body;
    }
    // All three exchanges went over the first connection.
    EXPECT_EQ(connections(server), (std::vector<int>{1, 1, 1}));
}

TEST_F(HttpConnectionReuse, StreamsKeepTheConnectionWhenTheServerDoes) {
    testsupport::ChatServerProcess server(nlohmann::json{
        {"keep_alive_streams", true},
        {"queues", {{"*", {reply("a"), reply("b"), {{"content", "c"}, {"chunk_sizes", {7}}}}}}}});
    ASSERT_TRUE(server.running());
    for (const char* expected : {"\"a\"", "\"b\"", "\"c\""}) {
        std::string streamed;
        const auto response = sharedHttpClient().post(chatRequest(server, true), [&](std::string_view chunk) {
            streamed += chunk;
            return true;
        });
        ASSERT_FALSE(response.transportError) << *response.transportError;
        EXPECT_TRUE(contains(streamed, expected)) << streamed;
        // Each stream ran to its final [DONE] event.
        EXPECT_TRUE(streamed.ends_with("data: [DONE]\n\n")) << streamed;
    }
    EXPECT_EQ(connections(server), (std::vector<int>{1, 1, 1}));
}

TEST_F(HttpConnectionReuse, AServerThatClosesAfterEachReplyIsReconnectedTo) {
    testsupport::ChatServerProcess server(nlohmann::json{{"close_after_reply", true},
                                                         {"queues", {{"*", {reply("a"), reply("b"), reply("c")}}}}});
    ASSERT_TRUE(server.running());
    // A close that races the next request is found only once the request has gone out: that
    // exchange fails with its cause rather than being sent again unseen, and the next one starts on
    // a new connection. No reply is skipped, none is taken twice.
    std::vector<std::string> replies;
    // Six attempts allow up to three raced failures while collecting three replies.
    for (int attempt = 0; attempt < 6 && replies.size() < 3; ++attempt) {
        const auto response = sharedHttpClient().post(chatRequest(server));
        if (response.transportError) {
            // A raced exchange must fail with exactly kClosedBeforeReply, not some other transport
            // error.
            EXPECT_EQ(*response.transportError, kClosedBeforeReply);
            continue;
        }
        replies.push_back(response.body);
    }
    ASSERT_EQ(replies.size(), 3u);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // "abc"[i] picks the letter expected for reply i: a, then b, then c.
        EXPECT_TRUE(contains(replies[i], std::string("\"") + "abc"[i] + "\"")) << replies[i];
    }
    // Each reply came on a connection of its own; a raced exchange used one more in between.
    const auto used = connections(server);
    ASSERT_EQ(used.size(), 3u);
    EXPECT_EQ(used[0], 1);
    // The connection numbers must strictly increase; gaps are allowed for raced exchanges.
    EXPECT_LT(used[0], used[1]);
    EXPECT_LT(used[1], used[2]);
}

// A stream given up half way (by the receiver, or for silence) closes its connection; the next
// exchange gets a fresh one and its own reply.
TEST_F(HttpConnectionReuse, AnAbandonedExchangeDoesNotSpoilTheNext) {
    // A fifty-event stream, long enough to be still running when the handler stops it.
    const nlohmann::json longStream = {{"sse", std::vector<std::string>(50, R"(data: {"choices":[{"delta":{"content":"x"}}]})")},
                                       {"chunk_sizes", {20}},
                                       {"chunk_delay_ms", 20}};
    const nlohmann::json silence = {{"hang_after", "data: partial"}};
    testsupport::ChatServerProcess server(
        nlohmann::json{{"queues", {{"*", {reply("a"), longStream, reply("b"), silence, reply("c")}}}}});
    ASSERT_TRUE(server.running());

    const auto first = sharedHttpClient().post(chatRequest(server));
    EXPECT_TRUE(contains(first.body, "\"a\"")) << first.body;

    int chunks = 0;
    const auto cancelled = sharedHttpClient().post(chatRequest(server, true), [&](std::string_view) {
        // True for the first chunk and false for the second: 1 < 2 holds, then 2 < 2 fails.
        return ++chunks < 2;
    });
    EXPECT_TRUE(cancelled.cancelled);

    const auto second = sharedHttpClient().post(chatRequest(server));
    ASSERT_FALSE(second.transportError) << *second.transportError;
    EXPECT_TRUE(contains(second.body, "\"b\"")) << second.body;

    auto quiet = chatRequest(server, true);
    quiet.stallTimeout = 300ms;
    const auto stalled = sharedHttpClient().post(quiet, [](std::string_view) { return true; });
    ASSERT_TRUE(stalled.transportError);
    EXPECT_EQ(*stalled.transportError, "timed out: no data received for 300 ms");

    // After the second abandoned exchange, c must come on a third connection: a and the cancelled
    // stream used 1, b and the silent stream used 2.
    const auto third = sharedHttpClient().post(chatRequest(server));
    ASSERT_FALSE(third.transportError) << *third.transportError;
    EXPECT_TRUE(contains(third.body, "\"c\"")) << third.body;

    // The stream went out on the open connection; each abandoned exchange closed its own.
    EXPECT_EQ(connections(server), (std::vector<int>{1, 1, 2, 2, 3}));
}

// Environment lookups go through the lambda, so each case supplies its own variables without
// touching the real environment.
TEST(HttpTls, TrustAsTheCurlToolChoosesIt) {
    struct Case {
        const char* name;
        std::string configured;
        std::map<std::string, std::string> environment;
        std::string caFile, caDirectory;
    };
    // The configured path comes first, then CURL_CA_BUNDLE, which also drops SSL_CERT_DIR, then
    // SSL_CERT_FILE and SSL_CERT_DIR. Empty fields mean the system's store.
    const std::vector<Case> cases = {
        {"nothing: the system's store", "", {}, "", ""},
        {"SSL_CERT_FILE and SSL_CERT_DIR", "", {{"SSL_CERT_FILE", "/a.pem"}, {"SSL_CERT_DIR", "/certs"}}, "/a.pem", "/certs"},
        {"CURL_CA_BUNDLE wins over both", "", {{"CURL_CA_BUNDLE", "/b.pem"}, {"SSL_CERT_FILE", "/a.pem"},
                                                {"SSL_CERT_DIR", "/certs"}}, "/b.pem", ""},
        {"the setting wins over the environment", "/c.pem", {{"CURL_CA_BUNDLE", "/b.pem"}}, "/c.pem", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto trust = platform::tlsTrust(c.configured, [&c](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(trust.caFile, c.caFile);
        EXPECT_EQ(trust.caDirectory, c.caDirectory);
    }
}

TEST(HttpUrl, ValidityAndHost) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
    };
    // A host needs a scheme and a name. The scheme's case is ignored, the host's case is kept, and
    // a port or path is not part of the host; a space or a missing scheme makes the URL invalid.
    const std::vector<Case> cases = {
        {"https://api.deepseek.com/v1", "api.deepseek.com"},
        {"http://127.0.0.1:8080/", "127.0.0.1"},
        {"https://dashscope.aliyuncs.com/compatible-mode/v1/", "dashscope.aliyuncs.com"},
        {"HTTPS://Example.COM", "Example.COM"},
        {"api.deepseek.com/v1", std::nullopt},
        {"/v1/chat", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
        {"https://", std::nullopt},
        {"https://exa mple.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(urlHost(c.url), c.host);
        // isValidUrl agrees with urlHost: a URL is valid exactly when a host is found.
        EXPECT_EQ(isValidUrl(c.url), c.host.has_value());
    }
}

}  // namespace

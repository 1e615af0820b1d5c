#include "tapwright/mcp/McpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

namespace tapwright::mcp {
namespace {

using namespace std::chrono_literals;

// Standard input as a client writes it: lines arrive one at a time, and reading waits for the next
// until the client closes.
class ClientInput final : public std::streambuf {
public:
    void send(const std::string& line) {
        std::lock_guard lock(mutex_);
        pending_ += line + "\n";
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

protected:
    int_type underflow() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !pending_.empty() || closed_; });
        if (pending_.empty()) return traits_type::eof();
        current_ = std::move(pending_);
        pending_.clear();
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(current_[0]);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::string current_;
    bool closed_ = false;
};

// Standard output as the client reads it: whole lines, waited for.
class ClientOutput final : public std::streambuf {
public:
    // The next message; fails the test (and gives null) when none comes in a generous while.
    Json next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 20s, [&] { return !lines_.empty(); })) {
            ADD_FAILURE() << "no message from the server";
            return nullptr;
        }
        auto line = std::move(lines_.front());
        lines_.pop_front();
        return Json::parse(line);
    }
    bool empty() {
        std::lock_guard lock(mutex_);
        return lines_.empty() && partial_.empty();
    }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard lock(mutex_);
        if (c == '\n') {
            lines_.push_back(std::move(partial_));
            partial_.clear();
            changed_.notify_all();
        } else {
            partial_ += static_cast<char>(c);
        }
        return c;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    std::string partial_;
};

// A tool per behaviour a test needs; each runs what the test hands it.
class ScriptedTools final : public ToolBox {
public:
    std::function<Json(const Json& arguments, ToolCall& call)> run;

    Json definitions() const override { return Json::array({{{"name", "work"}}}); }
    bool has(std::string_view name) const override { return name == "work"; }
    Json call(std::string_view, const Json& arguments, ToolCall& call) override { return run(arguments, call); }
};

Json textResult(std::string_view text) { return {{"content", {{{"type", "text"}, {"text", text}}}}}; }

class McpServerTest : public ::testing::Test {
protected:
    void start() {
        McpServer::Hooks hooks;
        hooks.stopRunningCall = [this] { ++stops; };
        hooks.afterStoppedCall = [this] { ++resumes; };
        server = std::make_unique<McpServer>(tools, inputStream, outputStream, log, hooks, "9.9", "use it");
        serving = std::thread([this] { served = server->serve(); });
    }
    void TearDown() override {
        input.close();
        if (serving.joinable()) serving.join();
    }
    void send(const Json& message) { input.send(message.dump()); }
    Json request(const Json& id, std::string_view method, const Json& params = Json::object()) {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        return output.next();
    }
    Json initialize(const Json& capabilities) {
        return request(0, "initialize",
                       {{"protocolVersion", "2025-11-25"}, {"capabilities", capabilities},
                        {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    }
    void callWork(const Json& id, const Json& arguments = Json::object(), const Json& meta = nullptr) {
        Json params = {{"name", "work"}, {"arguments", arguments}};
        if (!meta.is_null()) params["_meta"] = meta;
        send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}});
    }

    ScriptedTools tools;
    ClientInput input;
    ClientOutput output;
    std::istream inputStream{&input};
    std::ostream outputStream{&output};
    std::ostringstream log;
    std::unique_ptr<McpServer> server;
    std::thread serving;
    std::atomic<int> stops{0};
    std::atomic<int> resumes{0};
    bool served = false;
};

TEST_F(McpServerTest, InitializeAcceptsTheThreeRevisionsAndOffersTheNewestForAnyOther) {
    start();
    const std::pair<const char*, const char*> cases[] = {{"2025-11-25", "2025-11-25"},
                                                         {"2025-06-18", "2025-06-18"},
                                                         {"2025-03-26", "2025-03-26"},
                                                         {"2024-11-05", "2025-11-25"},
                                                         {"", "2025-11-25"}};
    for (const auto& [asked, given] : cases) {
        SCOPED_TRACE(asked);
        const auto reply = request(1, "initialize", {{"protocolVersion", asked}, {"capabilities", Json::object()}});
        EXPECT_EQ(reply["result"]["protocolVersion"], given);
        EXPECT_EQ(reply["result"]["serverInfo"]["name"], "tapwright-mcp");
        EXPECT_EQ(reply["result"]["capabilities"], Json::parse(R"({"tools":{"listChanged":false}})"));
    }
}

TEST_F(McpServerTest, ErrorsNameTheirCauseAndTheSessionGoesOn) {
    tools.run = [](const Json&, ToolCall&) { return textResult("done"); };
    start();
    input.send("{oops");
    EXPECT_EQ(output.next()["error"]["code"], kParseError);
    input.send(std::string(McpServer::kMaxLineBytes + 1, ' '));
    EXPECT_EQ(output.next()["error"]["code"], kInvalidRequest);
    EXPECT_EQ(request(1, "prompts/list")["error"],
              Json::parse(R"({"code":-32601,"message":"Method not found: prompts/list"})"));
    EXPECT_EQ(request(2, "tools/call", {{"name", "other"}})["error"],
              Json::parse(R"({"code":-32602,"message":"Unknown tool: other"})"));
    EXPECT_EQ(request(3, "tools/call", {{"name", "work"}, {"arguments", "x"}})["error"]["code"], kInvalidParams);
    EXPECT_EQ(request(4, "ping"), Json::parse(R"({"jsonrpc":"2.0","id":4,"result":{}})"));
    EXPECT_EQ(request(5, "tools/list")["result"]["tools"][0]["name"], "work");
    EXPECT_EQ(request(6, "tools/call", {{"name", "work"}})["result"], textResult("done"));
}

TEST_F(McpServerTest, AToolThatThrowsGivesAnInternalErrorNotADeadServer) {
    tools.run = [](const Json& arguments, ToolCall&) -> Json {
        if (arguments.value("fail", false)) return arguments.at("missing");
        return textResult("fine");
    };
    start();
    callWork(1, {{"fail", true}});
    const auto failed = output.next();
    EXPECT_EQ(failed["error"]["code"], kInternalError);
    callWork(2);
    EXPECT_EQ(output.next()["result"], textResult("fine"));
}

TEST_F(McpServerTest, ProgressGoesOutOnlyForACallerThatGaveAToken) {
    tools.run = [](const Json&, ToolCall& call) {
        call.progress(1, 3, "Step 1: Tap");
        call.progress(2, std::nullopt, "");
        return textResult("done");
    };
    start();
    callWork("with", Json::object(), {{"progressToken", "p1"}});
    EXPECT_EQ(output.next()["params"],
              Json::parse(R"({"progressToken":"p1","progress":1.0,"total":3.0,"message":"Step 1: Tap"})"));
    EXPECT_EQ(output.next()["params"], Json::parse(R"({"progressToken":"p1","progress":2.0})"));
    EXPECT_EQ(output.next()["id"], "with");
    callWork("without");
    EXPECT_EQ(output.next()["id"], "without");
}

TEST_F(McpServerTest, ACancelledCallIsStoppedAndGetsNoAnswerWhilePingsAreAnsweredMeanwhile) {
    std::atomic<bool> running{false};
    tools.run = [&](const Json&, ToolCall& call) {
        running = true;
        while (!call.cancelled()) std::this_thread::sleep_for(1ms);
        return textResult("too late");
    };
    start();
    callWork(1);
    while (!running) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(request(2, "ping")["id"], 2);
    send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}});
    tools.run = [](const Json&, ToolCall&) { return textResult("next"); };
    callWork(3);
    const auto next = output.next();
    EXPECT_EQ(next["id"], 3) << "the cancelled call was answered: " << next;
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(resumes, 1);
}

TEST_F(McpServerTest, ElicitationIsAskedOnlyOfAClientThatOffersItAndItsAnswerReachesTheTool) {
    tools.run = [](const Json&, ToolCall& call) {
        if (!call.canAsk()) return textResult("cannot ask");
        auto answer = call.ask("Pay?", {{"type", "object"}});
        return textResult(answer ? answer->dump() : "no answer");
    };
    start();
    initialize(Json::object());
    callWork(1);
    EXPECT_EQ(output.next()["result"], textResult("cannot ask"));

    const Json offers[] = {Json::parse(R"({"elicitation":{}})"), Json::parse(R"({"elicitation":{"form":{}}})")};
    for (const auto& capabilities : offers) {
        SCOPED_TRACE(capabilities.dump());
        initialize(capabilities);
        callWork(2);
        const auto question = output.next();
        EXPECT_EQ(question["method"], "elicitation/create");
        EXPECT_EQ(question["params"]["message"], "Pay?");
        send({{"jsonrpc", "2.0"}, {"id", question["id"]}, {"result", {{"action", "decline"}}}});
        EXPECT_EQ(output.next()["result"], textResult(R"({"action":"decline"})"));
    }
    initialize(Json::parse(R"({"elicitation":{"url":{}}})"));
    callWork(3);
    EXPECT_EQ(output.next()["result"], textResult("cannot ask"));
}

TEST_F(McpServerTest, InputClosingStopsTheRunningCallAndEndsTheSession) {
    std::atomic<bool> asking{false};
    tools.run = [&](const Json&, ToolCall& call) {
        asking = true;
        // Nobody will answer: only the end of input ends the wait.
        auto answer = call.ask("Still there?", Json::object());
        return textResult(answer ? "answered" : "no answer");
    };
    start();
    initialize(Json::parse(R"({"elicitation":{}})"));
    callWork(1);
    EXPECT_EQ(output.next()["method"], "elicitation/create");
    input.close();
    serving.join();
    EXPECT_TRUE(served);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(output.empty()) << "a call stopped by the client's going gets no answer";
}

}  // namespace
}  // namespace tapwright::mcp

#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "tapwright/mcp/JsonRpc.h"

namespace tapwright::mcp {

// What a tool that runs may do with the client that called it. Used from the thread that runs
// the tool only.
class ToolCall {
public:
    virtual ~ToolCall() = default;
    // Tells the client how far the call has come, when it gave a progress token; otherwise nothing.
    virtual void progress(double done, std::optional<double> total, std::string_view message) = 0;
    // Whether the client said it can ask its user questions (elicitation).
    virtual bool canAsk() const = 0;
    // Asks the client's user: the elicitation result ({"action": "accept", "content": {...}} and the
    // like), or none when the client answered with an error, the call was cancelled or the client
    // went away. Blocks until one of those.
    virtual std::optional<Json> ask(std::string_view message, const Json& requestedSchema) = 0;
    // The client cancelled this call, or went away.
    virtual bool cancelled() const = 0;
};

// The tools the server offers.
class ToolBox {
public:
    virtual ~ToolBox() = default;
    // The tool definitions of tools/list: name, title, description, inputSchema, annotations.
    virtual Json definitions() const = 0;
    virtual bool has(std::string_view name) const = 0;
    // Runs the tool: a CallToolResult ({"content": [...], "isError": ...}). Bad arguments and a
    // phone that fails are results with isError, never exceptions.
    virtual Json call(std::string_view name, const Json& arguments, ToolCall& call) = 0;
};

// One MCP session over a line stream: reads messages from `input` until it ends, writes nothing
// but protocol to `output` (one message per line, flushed), notes on `log`.
//
// Threads: a reader thread reads the input and answers at once what needs no tool (initialize,
// ping, tools/list, errors), takes in the client's answers to elicitation and its cancellations;
// the thread that calls serve runs the tools/call requests one after the other, in the order they
// came (one phone, one screen: calls never overlap). A cancelled call gets no answer, as the
// protocol asks; one still queued is dropped.
class McpServer {
public:
    struct Hooks {
        // Stops what the running call does now (its adb command, its model request); called on the
        // reader thread when the client cancels the call or its input ends.
        std::function<void()> stopRunningCall = [] {};
        // Called after a stopped call has returned, before the next one starts.
        std::function<void()> afterStoppedCall = [] {};
        // Asked about twice a second while waiting: true ends serve (a signal to the process).
        std::function<bool()> shouldQuit = [] { return false; };
    };

    // The protocol revisions accepted, newest first; a client asking for another one is offered
    // the newest.
    // The longest message line taken in: far beyond any request a client sends (a long text to
    // type is a few hundred kilobytes).
    static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

    static constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

    McpServer(ToolBox& tools, std::istream& input, std::ostream& output, std::ostream& log, Hooks hooks,
              std::string version, std::string instructions);
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    // Serves until the input ends (true) or shouldQuit says so (false; the reader thread is then
    // left blocked in its read, detached, for the process to end).
    bool serve();

private:
    class RunningCall;
    struct QueuedCall {
        Json id;
        std::string name;
        Json arguments;
        std::optional<Json> progressToken;
    };
    struct PendingQuestion {
        bool answered = false;
        std::optional<Json> result;
    };

    void readInput();
    void handleLine(const std::string& line);
    void handleRequest(const Message& message);
    void handleNotification(const Message& message);
    void handleResponse(const Message& message);
    Json initializeResult(const Json& params);
    void runCall(QueuedCall queued);
    void write(const std::string& line);

    ToolBox& tools_;
    std::istream& input_;
    std::ostream& output_;
    std::ostream& log_;
    Hooks hooks_;
    std::string version_;
    std::string instructions_;

    std::mutex writeMutex_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<QueuedCall> queue_;
    bool inputEnded_ = false;
    bool clientCanAsk_ = false;
    std::optional<Json> runningId_;
    bool runningCancelled_ = false;
    std::map<std::string, PendingQuestion> questions_;  // by the id we sent, as its JSON text
    std::int64_t nextQuestion_ = 1;
    std::thread reader_;
};

}  // namespace tapwright::mcp

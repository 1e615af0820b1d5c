/*
 * Runs one MCP session on two threads that meet under mutex_ and the condition variable changed_.
 * The reader thread, started by serve, reads the input byte by byte into lines. It answers
 * initialize, ping, tools/list and malformed lines itself, queues tools/call requests, matches
 * responses to pending elicitation questions and applies cancellations. The serving thread pops
 * queued calls one at a time and runs each through the ToolBox with a RunningCall, which lets the
 * tool report progress, ask the client and check for cancellation. Both threads send whole lines
 * through write, which writeMutex_ serializes.
 */
#include "tapwright/mcp/McpServer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace tapwright::mcp {

// The call that runs now, as its tool sees it.
class McpServer::RunningCall final : public ToolCall {
public:
    RunningCall(McpServer& server, std::optional<Json> progressToken)
        : server_(server), progressToken_(std::move(progressToken)) {}

    void progress(double done, std::optional<double> total, std::string_view message) override {
        // Progress is sent only when the client gave a token with the call, and it stops once the
        // call is cancelled or the input has ended.
        if (!progressToken_ || cancelled()) return;
        Json params = {{"progressToken", *progressToken_}, {"progress", done}};
        if (total) params["total"] = *total;
        if (!message.empty()) params["message"] = message;
        server_.write(notificationLine("notifications/progress", params));
    }

    bool canAsk() const override {
        std::lock_guard lock(server_.mutex_);
        return server_.clientCanAsk_;
    }

    std::optional<Json> ask(std::string_view message, const Json& requestedSchema) override {
        std::unique_lock lock(server_.mutex_);
        // No question is sent once the call is cancelled or the client has gone; the tool then
        // gets none, as it would for an error answer.
        if (server_.runningCancelled_ || server_.inputEnded_) return std::nullopt;
        // Ids are unique per server: the counter starts at 1, so the first question is
        // "tapwright-1", and its JSON text, quotes included, is the key handleResponse looks up.
        const Json id = "tapwright-" + std::to_string(server_.nextQuestion_++);
        const auto key = id.dump();
        // The entry is registered before the request is written, so an answer that arrives at once
        // still finds its question.
        server_.questions_[key] = {};
        // The lock is released while writing so the reader thread can take in the answer
        // meanwhile.
        lock.unlock();
        server_.write(requestLine(id, "elicitation/create",
                                  {{"message", message}, {"requestedSchema", requestedSchema}}));
        lock.lock();
        // Woken by handleResponse, by a cancellation or by the end of input; in the last two cases
        // result stays empty and nullopt is returned.
        server_.changed_.wait(lock, [&] {
            return server_.questions_[key].answered || server_.runningCancelled_ || server_.inputEnded_;
        });
        auto answer = std::move(server_.questions_[key].result);
        // Removing the entry makes handleResponse ignore any late answer to this id.
        server_.questions_.erase(key);
        return answer;
    }

    bool cancelled() const override {
        std::lock_guard lock(server_.mutex_);
        return server_.runningCancelled_ || server_.inputEnded_;
    }

private:
    McpServer& server_;
    std::optional<Json> progressToken_;
};

McpServer::McpServer(ToolBox& tools, std::istream& input, std::ostream& output, std::ostream& log, Hooks hooks,
                     std::string version, std::string instructions)
    : tools_(tools),
      input_(input),
      output_(output),
      log_(log),
      hooks_(std::move(hooks)),
      version_(std::move(version)),
      instructions_(std::move(instructions)) {}

McpServer::~McpServer() {
    // A reader thread that is still attached is detached rather than joined, so destruction never
    // waits on a blocked read.
    if (reader_.joinable()) reader_.detach();
}

bool McpServer::serve() {
    reader_ = std::thread([this] { readInput(); });
    std::unique_lock lock(mutex_);
    while (true) {
        // The timeout wakes the loop at least every 500 ms even with nothing queued, so shouldQuit
        // is polled about twice a second.
        changed_.wait_for(lock, std::chrono::milliseconds(500), [&] { return !queue_.empty() || inputEnded_; });
        if (hooks_.shouldQuit()) {
            // The reader may be blocked in a read that nothing will end: the process ends it.
            reader_.detach();
            return false;
        }
        // A client that has gone cannot take the answers of the calls it left queued.
        if (inputEnded_) break;
        if (queue_.empty()) continue;
        auto call = std::move(queue_.front());
        queue_.pop_front();
        // The id and a cleared cancel flag are set under the lock before the call runs, so a
        // cancellation that arrives during the call is matched to it rather than to the queue.
        runningId_ = call.id;
        runningCancelled_ = false;
        // Unlocked while the tool runs so the reader can queue calls, cancel and deliver answers.
        lock.unlock();
        runCall(std::move(call));
        lock.lock();
    }
    lock.unlock();
    reader_.join();
    return true;
}

void McpServer::readInput() {
    std::string line;
    bool tooLong = false;
    auto* buffer = input_.rdbuf();
    // Bytes come straight from the stream buffer one at a time, so a line is handled as soon as
    // its newline arrives.
    for (auto c = buffer->sbumpc(); ; c = buffer->sbumpc()) {
        const bool ended = c == std::char_traits<char>::eof();
        if (!ended && c != '\n') {
            // A line past the bound is read to its end but not kept: memory stays bounded whatever
            // a client sends.
            if (line.size() < kMaxLineBytes) line += static_cast<char>(c);
            else tooLong = true;
            continue;
        }
        // A refused line gets an error with a null id, since its id was never read.
        if (tooLong) {
            log_ << "tapwright-mcp: a line longer than " << kMaxLineBytes << " bytes was refused\n" << std::flush;
            write(errorLine(nullptr, kInvalidRequest, "Invalid Request: the line is longer than " +
                                                          std::to_string(kMaxLineBytes) + " bytes"));
        } else {
            // Strips the carriage return of a CRLF ending. Lines made only of spaces and tabs are
            // skipped without a reply.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") != std::string::npos) handleLine(line);
        }
        line.clear();
        tooLong = false;
        // At end of input the last line has already been handled above, even without a newline,
        // before the loop stops.
        if (ended) break;
    }
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
    // runningCancelled_ guards this and handleNotification alike, so stopRunningCall runs at most
    // once per call.
    if (runningId_ && !runningCancelled_) {
        runningCancelled_ = true;
        hooks_.stopRunningCall();
    }
    changed_.notify_all();
}

void McpServer::handleLine(const std::string& line) {
    const auto message = parseMessage(line);
    switch (message.kind) {
        case Message::Kind::Invalid:
            log_ << "tapwright-mcp: " << message.problem << "\n" << std::flush;
            write(errorLine(nullptr, message.errorCode, message.problem));
            return;
        case Message::Kind::Request: return handleRequest(message);
        case Message::Kind::Notification: return handleNotification(message);
        case Message::Kind::Response: return handleResponse(message);
    }
}

void McpServer::handleRequest(const Message& message) {
    // Params that are absent or an array are treated as an empty object, so the lookups below find
    // nothing.
    const auto& params = message.params.is_object() ? message.params : Json::object();
    // These are answered at once on the reader thread, even while a tool runs.
    if (message.method == "initialize") return write(responseLine(message.id, initializeResult(params)));
    if (message.method == "ping") return write(responseLine(message.id, Json::object()));
    if (message.method == "tools/list") return write(responseLine(message.id, {{"tools", tools_.definitions()}}));
    if (message.method != "tools/call") {
        return write(errorLine(message.id, kMethodNotFound, "Method not found: " + message.method));
    }

    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        return write(errorLine(message.id, kInvalidParams, "Invalid params: tools/call needs the tool's name"));
    }
    // Checked before queueing, so a bad call is answered at once rather than after the earlier
    // calls finish.
    if (!tools_.has(name->get<std::string>())) {
        return write(errorLine(message.id, kInvalidParams, "Unknown tool: " + name->get<std::string>()));
    }
    QueuedCall call{message.id, name->get<std::string>(), Json::object(), std::nullopt};
    if (const auto arguments = params.find("arguments"); arguments != params.end() && !arguments->is_null()) {
        if (!arguments->is_object()) {
            return write(errorLine(message.id, kInvalidParams, "Invalid params: arguments must be an object"));
        }
        call.arguments = *arguments;
    }
    // A progress token of another type is ignored rather than refused; the call then gets no
    // progress notifications.
    if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
        if (const auto token = meta->find("progressToken");
            token != meta->end() && (token->is_string() || token->is_number_integer()))
            call.progressToken = *token;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
    changed_.notify_all();
}

Json McpServer::initializeResult(const Json& params) {
    // A supported requested revision is echoed; any other, or none, gets the newest. For example,
    // asking for "2025-06-18" returns it, and asking for an unlisted one returns "2025-11-25".
    std::string version(kProtocolVersions[0]);
    if (const auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
        const auto wanted = asked->get<std::string>();
        if (std::find(std::begin(kProtocolVersions), std::end(kProtocolVersions), wanted) != std::end(kProtocolVersions))
            version = wanted;
    }
    {
        std::lock_guard lock(mutex_);
        const auto capabilities = params.find("capabilities");
        // Questions are forms: an empty elicitation capability means forms too (the first revision
        // that had it knew no other kind), one that lists its kinds must list "form".
        clientCanAsk_ = false;
        if (capabilities != params.end() && capabilities->is_object()) {
            const auto elicitation = capabilities->find("elicitation");
            clientCanAsk_ = elicitation != capabilities->end() && elicitation->is_object() &&
                            (elicitation->empty() || elicitation->contains("form"));
        }
    }
    Json result = {{"protocolVersion", version},
                   {"capabilities", {{"tools", {{"listChanged", false}}}}},
                   {"serverInfo", {{"name", "tapwright-mcp"}, {"title", "tapwright"}, {"version", version_}}}};
    if (!instructions_.empty()) result["instructions"] = instructions_;
    return result;
}

void McpServer::handleNotification(const Message& message) {
    if (message.method != "notifications/cancelled" || !message.params.is_object()) return;
    const auto id = message.params.find("requestId");
    if (id == message.params.end()) return;
    std::lock_guard lock(mutex_);
    // A cancel for the running call stops it; for any other id it drops matching queued calls, and
    // an id that matches nothing changes nothing.
    if (runningId_ && *runningId_ == *id) {
        if (!runningCancelled_) {
            runningCancelled_ = true;
            hooks_.stopRunningCall();
        }
    } else {
        std::erase_if(queue_, [&](const QueuedCall& call) { return call.id == *id; });
    }
    changed_.notify_all();
}

void McpServer::handleResponse(const Message& message) {
    std::lock_guard lock(mutex_);
    // Keys are the id's JSON text as ask built it, so a string id and an integer id with the same
    // digits never match each other.
    const auto question = questions_.find(message.id.dump());
    if (question == questions_.end()) return;  // an answer nobody waits for any more
    question->second.answered = true;
    // An error answer marks the question answered but leaves result empty, so ask returns nullopt.
    if (!message.error) question->second.result = message.result;
    changed_.notify_all();
}

void McpServer::runCall(QueuedCall queued) {
    RunningCall call(*this, queued.progressToken);
    std::string answer;
    try {
        answer = responseLine(queued.id, tools_.call(queued.name, queued.arguments, call));
    } catch (const std::exception& error) {
        // A fault of ours: the client gets its text, the server goes on.
        answer = errorLine(queued.id, kInternalError, std::string("Internal error: ") + error.what());
    }
    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        // Reading and clearing the flags in one locked step means a cancel that arrives after this
        // point finds no running id and only scans the queue.
        stopped = runningCancelled_;
        runningId_.reset();
        runningCancelled_ = false;
    }
    // A cancelled call sends nothing, and the hook runs before serve picks the next call.
    if (stopped) {
        hooks_.afterStoppedCall();
        return;
    }
    write(answer);
}

void McpServer::write(const std::string& line) {
    // Both threads write here; a separate mutex keeps lines whole without holding mutex_ during
    // output.
    std::lock_guard lock(writeMutex_);
    output_ << line << '\n' << std::flush;
}

}  // namespace tapwright::mcp

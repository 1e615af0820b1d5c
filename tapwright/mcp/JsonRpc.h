#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tapwright::mcp {

// JSON-RPC 2.0 as the Model Context Protocol carries it over standard input and output: one
// message per line, no batches. Pure: nothing here reads or writes.

using Json = nlohmann::json;

// The error codes JSON-RPC defines.
enum ErrorCode : int {
    kParseError = -32700,
    kInvalidRequest = -32600,
    kMethodNotFound = -32601,
    kInvalidParams = -32602,
    kInternalError = -32603,
};

struct Message {
    enum class Kind { Request, Notification, Response, Invalid };
    Kind kind = Kind::Invalid;
    Json id;            // a request's or a response's (a string or a number); null otherwise
    std::string method; // a request's or a notification's
    Json params;        // object or array; null when absent
    Json result;        // a response's result
    std::optional<Json> error;  // a response's error object
    // Invalid: the error to answer with (kParseError or kInvalidRequest) and why.
    int errorCode = 0;
    std::string problem;
};

// One line as received: what kind of message it is, or why it is none.
Message parseMessage(std::string_view line);

// The line (without its line break) of each message sent. Text that is not valid UTF-8 is
// replaced rather than refused, so a message can always be written.
std::string responseLine(const Json& id, const Json& result);
std::string errorLine(const Json& id, int code, std::string_view message);
std::string requestLine(const Json& id, std::string_view method, const Json& params);
std::string notificationLine(std::string_view method, const Json& params);

}  // namespace tapwright::mcp

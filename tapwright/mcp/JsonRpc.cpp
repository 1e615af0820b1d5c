/*
 * Turns one received line into a Message, classed as request, notification or response, or marked
 * invalid with the JSON-RPC code and the text to answer with. It also builds the single-line
 * messages that are sent. parseMessage checks the envelope in a fixed order: the text must be
 * JSON, then an object, then carry jsonrpc "2.0", then a string or integer id, then either a
 * method or a result or error. The first check that fails decides the error. The four builders
 * share one serializer.
 */
#include "tapwright/mcp/JsonRpc.h"

namespace tapwright::mcp {

namespace {

std::string line(const Json& message) {
    // An indent of -1 gives compact output with no line breaks, so each message stays on one line.
    // With ensure_ascii false, non-ASCII text stays UTF-8, and the replace handler substitutes
    // invalid UTF-8 instead of throwing.
    return message.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Message invalid(int code, std::string problem) {
    Message message;
    message.errorCode = code;
    message.problem = std::move(problem);
    return message;
}

}  // namespace

Message parseMessage(std::string_view text) {
    // With exceptions off, malformed text yields a discarded value rather than throwing, and the
    // next line tests for that.
    auto json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return invalid(kParseError, "Parse error: the line is not JSON");
    if (!json.is_object()) {
        return invalid(kInvalidRequest, json.is_array() ? "Invalid Request: batches are not supported"
                                                        : "Invalid Request: a message is a JSON object");
    }
    // A missing jsonrpc member reads as null, so it fails this test the same way a wrong value
    // does.
    if (json.value("jsonrpc", Json()) != "2.0") return invalid(kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");

    Message message;
    const auto id = json.find("id");
    const bool hasId = id != json.end();
    // An id that is present but null, a float or an object is refused. An absent id is allowed and
    // marks a notification below.
    if (hasId && !id->is_string() && !id->is_number_integer()) {
        return invalid(kInvalidRequest, "Invalid Request: id must be a string or an integer");
    }
    if (hasId) message.id = *id;
    if (const auto method = json.find("method"); method != json.end()) {
        if (!method->is_string()) return invalid(kInvalidRequest, "Invalid Request: method must be a string");
        message.method = method->get<std::string>();
        if (const auto params = json.find("params"); params != json.end()) {
            if (!params->is_object() && !params->is_array())
                return invalid(kInvalidRequest, "Invalid Request: params must be an object or an array");
            message.params = *params;
        }
        message.kind = hasId ? Message::Kind::Request : Message::Kind::Notification;
        return message;
    }
    const auto result = json.find("result");
    const auto error = json.find("error");
    // A response needs an id and exactly one of result and error: {"id":1,"result":{}} passes,
    // while one that carries both, or neither, falls through to the invalid case.
    if (hasId && (result != json.end()) != (error != json.end())) {
        message.kind = Message::Kind::Response;
        if (result != json.end()) message.result = *result;
        if (error != json.end()) message.error = *error;
        return message;
    }
    return invalid(kInvalidRequest, "Invalid Request: neither a request, a notification nor a response");
}

std::string responseLine(const Json& id, const Json& result) {
    return line({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string errorLine(const Json& id, int code, std::string_view message) {
    return line({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

std::string requestLine(const Json& id, std::string_view method, const Json& params) {
    return line({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

std::string notificationLine(std::string_view method, const Json& params) {
    return line({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

}  // namespace tapwright::mcp

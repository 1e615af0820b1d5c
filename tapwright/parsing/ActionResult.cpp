/*
 * Turns one JSON object of the form {"name": ..., "parameters": {...}} into an ActionResult,
 * copies action fields between records, and decodes backslash escapes in text. A parameter of the
 * wrong shape is left absent instead of rejecting the record: only a missing or non-string name,
 * or an input that is not a non-empty object, gives no record.
 */
#include "tapwright/parsing/ActionResult.h"

#include <nlohmann/json.hpp>

#include "platform/JsonNumbers.h"

namespace tapwright {

namespace {

using nlohmann::json;

// At least two members, all of them integral; the first two are the point. A point on the grid
// is never negative: like the function-call form, which reads only digits, no point is read then.
std::optional<Point> readPoint(const json& value) {
    if (!value.is_array() || value.size() < 2) return std::nullopt;
    Point point{};
    std::size_t index = 0;
    // Every member is checked, not just the first two: [500, 320, 7] reads as {500, 320}, while
    // [500, 320, 1.5] gives no point.
    for (const auto& member : value) {
        const auto n = platform::integralValue(member);
        if (!n) return std::nullopt;
        if (index < 2) {
            // Only the two coordinates must be non-negative; [500, 320, -1] still reads as {500,
            // 320}.
            if (*n < 0) return std::nullopt;
            point[index] = *n;
        }
        ++index;
    }
    return point;
}

std::optional<std::string> readString(const json& parameters, const char* key) {
    const auto it = parameters.find(key);
    // A key that holds a number or an object reads as absent, just like a missing key.
    if (it == parameters.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<Point> readPointMember(const json& parameters, const char* key) {
    const auto it = parameters.find(key);
    if (it == parameters.end()) return std::nullopt;
    return readPoint(*it);
}

}  // namespace

std::optional<ActionResult> ActionResult::parseJSONObject(const json& object) {
    if (!object.is_object() || object.empty()) return std::nullopt;
    const auto name = object.find("name");
    if (name == object.end() || !name->is_string()) return std::nullopt;

    ActionResult result;
    result.action = name->get<std::string>();
    const auto parameters = object.find("parameters");
    // Without a parameters object the record still stands, carrying only the name.
    if (parameters != object.end() && parameters->is_object()) {
        result.element = readPointMember(*parameters, "element");
        result.start = readPointMember(*parameters, "start");
        result.end = readPointMember(*parameters, "end");
        result.message = readString(*parameters, "message");
        result.text = readString(*parameters, "text");
        result.app = readString(*parameters, "app");
        result.instruction = readString(*parameters, "instruction");
        result.duration = readString(*parameters, "duration");
    }
    // Both flags come from the name's kind, so every record returned here has actionType set and
    // isFinish matches it.
    result.isFinish = result.kind() == ActionKind::Finish;
    result.actionType = result.isFinish ? "finish" : "do";
    return result;
}

void ActionResult::copyFields(const ActionResult& from) {
    action = from.action;
    actionType = from.actionType;
    message = from.message;
    text = from.text;
    app = from.app;
    element = from.element;
    start = from.start;
    end = from.end;
    duration = from.duration;
    instruction = from.instruction;
    isFinish = from.isFinish;
}

std::string ActionResult::unescapeString(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A lone backslash at the very end is kept as written, so "a\" stays "a\".
        if (c != '\\' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        const char next = text[++i];
        // For example, \n becomes a newline and \" becomes a quote, while \x stays as the two
        // characters \x.
        switch (next) {
            case 'n': result += '\n'; break;
            case 'r': result += '\r'; break;
            case 't': result += '\t'; break;
            case '"':
            case '\'':
            case '\\': result += next; break;
            // Anything else stays as written; the bytes of a multi-byte character follow unchanged.
            default: result += '\\'; result += next; break;
        }
    }
    return result;
}

}  // namespace tapwright

#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tapwright/parsing/ActionKind.h"

namespace tapwright {

// A point on the model's 0..999 grid, x first.
using Point = std::array<std::int64_t, 2>;

// One action the vision model asked for.
struct ActionResult {
    std::optional<std::string> actionType;  // "do" or "finish"; absent when nothing could be read
    std::optional<std::string> action;      // the name exactly as the model wrote it
    std::optional<std::string> text;
    std::optional<std::string> app;
    std::optional<Point> element;
    std::optional<Point> start;
    std::optional<Point> end;
    std::optional<std::string> duration;
    std::optional<std::string> message;
    std::optional<std::string> instruction;
    bool isFinish = false;                  // true exactly when actionType is "finish"
    std::optional<std::string> think;
    std::optional<std::string> rawAction;

    // Reads {"name": ..., "parameters": {...}}; none for an empty object or a name that is not a string.
    static std::optional<ActionResult> parseJSONObject(const nlohmann::json& object);
    // What `action` names: read from the name each time, so that the name stays the one record of it.
    // Unknown when there is no name.
    ActionKind kind() const { return action ? actionKind(*action) : ActionKind::Unknown; }
    // Copies every field except think and rawAction.
    void copyFields(const ActionResult& from);
    static std::string unescapeString(std::string_view text);
};

}  // namespace tapwright

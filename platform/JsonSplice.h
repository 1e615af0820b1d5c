#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// JSON text as both programs write it: non-ASCII kept as UTF-8, invalid UTF-8 replaced by U+FFFD
// instead of throwing (text from a model, a screen or a shop may hold any bytes). Compact unless
// an indent is given.
std::string dumpJson(const nlohmann::json& value, int indent = -1);
std::string dumpJson(const nlohmann::ordered_json& value, int indent = -1);

// Every string value (not key) equal to `text`, however deep, becomes `replacement`.
void replaceStringValues(nlohmann::json& value, std::string_view text, const std::string& replacement);

// The JSON text of `value` exactly as value.dump(-1, ' ', false, error_handler_t::replace) gives it,
// except that every string value equal to `placeholder` reads `prefix` followed by the Base64 of
// `bytes` (a "data:image/png;base64,..." URL, say).
//
// Why: a request body carrying a screenshot is megabytes of Base64 text. Putting that text into the
// JSON tree first means building it, copying it into the tree and then walking it again byte by byte
// in the serializer's escaping loop. Here the tree is dumped with the short placeholder and the
// Base64 is written once, straight into its place in an output sized exactly. Base64 never needs
// escaping, so the result is the same text.
//
// Pick a placeholder that no other text in the body contains; when the placeholder cannot be found
// unambiguously (it is absent, repeated, used as a key or met inside other text), or the prefix is
// not valid UTF-8, the same text is produced the straightforward way.
std::string dumpWithSplicedBase64(const nlohmann::json& value, std::string_view placeholder,
                                  std::string_view prefix, std::string_view bytes);

}  // namespace platform

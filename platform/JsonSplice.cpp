#include "platform/JsonSplice.h"

#include "platform/Base64.h"
#include "platform/Text.h"

#include <cstring>

namespace platform {

namespace {

std::size_t countStringValues(const nlohmann::json& value, std::string_view text) {
    if (value.is_string()) return value.get_ref<const std::string&>() == text ? 1 : 0;
    std::size_t count = 0;
    if (value.is_structured()) {
        for (const auto& member : value) count += countStringValues(member, text);
    }
    return count;
}

std::string dumpStraight(const nlohmann::json& value, std::string_view placeholder, std::string_view prefix,
                         std::string_view bytes) {
    nlohmann::json copy = value;
    std::string replacement(prefix);
    appendBase64(replacement, bytes);
    replaceStringValues(copy, placeholder, replacement);
    return dumpJson(copy);
}

}  // namespace

std::string dumpJson(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpJson(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void replaceStringValues(nlohmann::json& value, std::string_view text, const std::string& replacement) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == text) value = replacement;
        return;
    }
    if (value.is_structured()) {
        for (auto& member : value) replaceStringValues(member, text, replacement);
    }
}

std::string dumpWithSplicedBase64(const nlohmann::json& value, std::string_view placeholder,
                                  std::string_view prefix, std::string_view bytes) {
    if (countStringValues(value, placeholder) != 1 || !isValidUtf8(prefix))
        return dumpStraight(value, placeholder, prefix, bytes);

    const std::string text = dumpJson(value);
    const std::string quoted = dumpJson(nlohmann::json(placeholder));
    // The value is in the text exactly once; a second match would mean the same characters also
    // come from somewhere else, and then the value's own place is not known.
    const std::size_t at = text.find(quoted);
    if (at == std::string::npos || text.find(quoted, at + 1) != std::string::npos)
        return dumpStraight(value, placeholder, prefix, bytes);

    // The escaped prefix is the prefix's own dump without its closing quote: a valid UTF-8 prefix
    // is escaped character by character, and ASCII Base64 after it changes nothing.
    const std::string quotedPrefix = dumpJson(nlohmann::json(prefix));
    const std::string_view opening(quotedPrefix.data(), quotedPrefix.size() - 1);
    const std::string_view before(text.data(), at);
    const std::string_view after = std::string_view(text).substr(at + quoted.size());

    std::string out;
    out.resize(before.size() + opening.size() + base64Length(bytes.size()) + 1 + after.size());
    char* cursor = out.data();
    std::memcpy(cursor, before.data(), before.size());
    cursor += before.size();
    std::memcpy(cursor, opening.data(), opening.size());
    cursor += opening.size();
    cursor = writeBase64(cursor, bytes);
    *cursor++ = '"';
    std::memcpy(cursor, after.data(), after.size());
    return out;
}

}  // namespace platform

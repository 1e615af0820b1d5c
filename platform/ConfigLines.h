#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The line syntax both programs' config.ini readers share. Lines are split at every line break,
// trimmed of horizontal white space; blank lines and lines whose first character is "#" are
// skipped; a leading UTF-8 byte-order mark (which Windows editors add) is not part of the first
// line. There is no quoting: quotation marks and a "#" after a value are part of it.
void forEachConfigLine(std::string_view text, const std::function<void(std::string_view line)>& onLine);

struct ConfigAssignment {
    std::string key;    // trimmed
    std::string value;  // trimmed
};
// "KEY = VALUE", split at the first "="; none without one.
std::optional<ConfigAssignment> splitAssignment(std::string_view line);

// The name inside "[name]"; none for any other line.
std::optional<std::string_view> sectionName(std::string_view line);

}  // namespace platform

/*
 * Turns config text into trimmed, non-comment lines, and splits such a line into a key and a value
 * or a section name; splitAssignment and sectionName look only at the line they are given.
 */
#include "platform/ConfigLines.h"

#include "platform/Text.h"

namespace platform {

void forEachConfigLine(std::string_view text, const std::function<void(std::string_view line)>& onLine) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    for (const auto& rawLine : splitLines(text)) {
        const auto line = trimHorizontal(rawLine);
        if (line.empty() || line.front() == '#') continue;
        onLine(line);
    }
}

std::optional<ConfigAssignment> splitAssignment(std::string_view line) {
    // Only the first "=" splits, so "A = b=c" gives key "A" and value "b=c".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return ConfigAssignment{trimHorizontal(line.substr(0, equals)), trimHorizontal(line.substr(equals + 1))};
}

std::optional<std::string_view> sectionName(std::string_view line) {
    // "[]" passes this test and yields an empty name.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

}  // namespace platform

#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Utf8.h"  // the UTF-8 checks come with the text helpers

namespace platform {

// Removes Unicode white space and line breaks from both ends.
std::string trim(std::string_view text);
// Removes horizontal white space only (tab and the Unicode space separators such as U+3000).
std::string trimHorizontal(std::string_view text);
// Splits at every line break (LF, CR, VT, FF, NEL, U+2028, U+2029); CRLF gives an empty piece.
std::vector<std::string> splitLines(std::string_view text);
// Length in bytes of the line break (one of those splitLines splits at) that starts at byte `pos`;
// 0 when none does.
std::size_t lineBreakLengthAt(std::string_view text, std::size_t pos);
std::vector<std::string> split(std::string_view text, std::string_view separator);
// The non-empty parts, in order, with `separator` between each two.
std::string joinNonEmpty(const std::vector<std::string>& parts, std::string_view separator);
// An optional "+" or "-" and one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parseInt64(std::string_view text);
std::string toLowerAscii(std::string_view text);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
bool contains(std::string_view text, std::string_view part);
bool isUnicodeWhiteSpace(char32_t c);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

}  // namespace platform

#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Strict UTF-8 on its own, below both the text helpers and the regular expressions, which use it.

bool isValidUtf8(std::string_view text);
// The character that starts at byte `pos` (strict UTF-8: no overlong forms, no surrogates). An
// invalid byte gives valid == false and length 1, so a scan always moves on.
struct Utf8Char {
    char32_t codePoint = 0xFFFD;
    std::size_t length = 1;
    bool valid = false;
};
Utf8Char decodeUtf8At(std::string_view text, std::size_t pos);
// The text with every invalid byte sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);
// Where to cut the text at a character boundary at or before byte `at`: the whole text when it is
// no longer; past the first character when even that is longer, so that a cut always moves on.
std::size_t characterBoundaryBefore(std::string_view text, std::size_t at);

}  // namespace platform

#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);

// Length of the Base64 text of `byteCount` bytes.
constexpr std::size_t base64Length(std::size_t byteCount) {
    return (byteCount + 2) / 3 * 4;
}

// Writes exactly base64Length(bytes.size()) characters at `out` and returns the end of them.
char* writeBase64(char* out, std::string_view bytes);

// Appends the Base64 text of the bytes to `out`, growing it once.
void appendBase64(std::string& out, std::string_view bytes);

}  // namespace platform

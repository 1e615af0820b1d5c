#include "tapwright/phone/ScreenPicture.h"

namespace tapwright::ScreenPicture {

std::optional<std::pair<std::uint32_t, std::uint32_t>> pngHeaderSize(std::string_view bytes) {
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), all big-endian.
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    constexpr std::size_t kHeaderEnd = 24;
    if (bytes.size() < kHeaderEnd || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    auto readU32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    const auto width = readU32(16), height = readU32(20);
    if (width == 0 || height == 0) return std::nullopt;
    return std::pair{width, height};
}

bool isOneColour(std::string_view) {
    // Telling needs every pixel, and so a PNG decoder, which this build does not link: no picture
    // counts as one colour, so the notice about a dark screen is never given (as before it existed).
    return false;
}

}  // namespace tapwright::ScreenPicture

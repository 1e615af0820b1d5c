#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tapwright::ScreenPicture {

// Width and height from the PNG signature and the IHDR chunk that must follow it; none when the
// bytes are too short for them, do not start like a PNG, or give a size of zero.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngHeaderSize(std::string_view bytes);

// Whether every pixel of the PNG has one colour, as a phone's capture is when its screen is off,
// locked, or shows a window that forbids capture.
bool isOneColour(std::string_view png);

}  // namespace tapwright::ScreenPicture

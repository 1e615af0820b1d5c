#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// Width and height read from a PNG's header (signature and IHDR) without decoding anything.
// None when the bytes do not start like a PNG or give a zero or out-of-range size.
std::optional<ImageSize> pngDimensions(std::string_view png);

enum class ImageFormat { Png, Jpeg };

// "image/png" or "image/jpeg", for a data URL's prefix.
std::string_view imageMimeType(ImageFormat format);

struct EncodedImage {
    std::string bytes;
    ImageSize size;
};

// Decodes a PNG (any colour type and bit depth: palette, grey, alpha and 16-bit are converted to
// 8-bit RGB or RGBA), scales it down with an area (box) filter so that its longer side is at most
// maxSide pixels, and encodes it in the format asked for. The aspect ratio is kept: the longer
// side becomes maxSide and the other is rounded to the nearest pixel, never below 1. An image
// already small enough is not enlarged; maxSide 0 means no limit. JPEG has no transparency, so a
// transparent image is put on white first; jpegQuality is clamped to 1..100.
// A PNG that needs neither scaling nor a new format comes back as the very bytes it was given.
// None when the bytes do not decode as a PNG (not a PNG, truncated, corrupt) or the image has more
// than kMaxImagePixels pixels. Prints nothing.
std::optional<EncodedImage> scaleDownPng(std::string_view png, std::uint32_t maxSide, ImageFormat format,
                                         int jpegQuality = 85);

// Whether every pixel of the PNG has the same colour and opacity (a phone's screen that is off, or
// a window that forbids capture, gives such a picture). None when the bytes do not decode as a PNG
// or the image has more than kMaxImagePixels pixels.
std::optional<bool> isOneColourPng(std::string_view png);

// The picture of a PNG as 8-bit RGB, row after row without padding (a transparent picture put on
// white). None when the bytes do not decode or the image has more than kMaxImagePixels pixels.
struct RgbImage {
    ImageSize size;
    std::vector<unsigned char> rgb;
};
std::optional<RgbImage> decodePngRgb(std::string_view png);

// Bounds the memory a decoded image may take (4 bytes a pixel): a header can claim any size.
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

}  // namespace platform

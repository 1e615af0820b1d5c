// libFuzzer entry: the check for a picture that shows nothing (every pixel one colour), which
// reads whatever the phone sends as its screenshot. The input is tried as a PNG of its own, and
// also drawn as the pixels of a small RGB picture the target encodes: that one is one colour
// exactly when all its pixels are equal, and any bytes that answer at all carry a PNG header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/Image.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/TinyPng.h"

namespace {

// An 8-bit RGB PNG of these rows (no filter), in stored deflate blocks as TinyPng.h writes them.
std::string rgbPng(std::uint32_t width, std::uint32_t height, const std::string& pixels) {
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(pixels, static_cast<std::size_t>(y) * width * 3, static_cast<std::size_t>(width) * 3);
    }
    std::string zlib = "\x78\x01";
    zlib += '\x01';
    zlib += static_cast<char>(raw.size() & 0xFF);
    zlib += static_cast<char>(raw.size() >> 8);
    zlib += static_cast<char>(~raw.size() & 0xFF);
    zlib += static_cast<char>((~raw.size() >> 8) & 0xFF);
    zlib += raw;
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    testsupport::putBigEndian(zlib, (b << 16) | a);
    std::string header;
    testsupport::putBigEndian(header, width);
    testsupport::putBigEndian(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    testsupport::putChunk(png, "IHDR", header);
    testsupport::putChunk(png, "IDAT", zlib);
    testsupport::putChunk(png, "IEND", "");
    return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (platform::isOneColourPng(bytes)) FUZZ_CHECK(platform::pngDimensions(bytes).has_value());

    FuzzedDataProvider input(data, size);
    const auto width = input.ConsumeIntegralInRange<std::uint32_t>(1, 16);
    const auto height = input.ConsumeIntegralInRange<std::uint32_t>(1, 16);
    // Mostly one colour, with the input choosing the pixels that differ (if any).
    const auto base = input.ConsumeBytes<char>(3);
    if (base.size() < 3) return 0;
    std::string pixels;
    for (std::uint32_t i = 0; i < width * height; ++i) pixels.append(base.begin(), base.end());
    while (input.remaining_bytes() >= 4) {
        const auto at = input.ConsumeIntegralInRange<std::size_t>(0, pixels.size() - 1);
        pixels[at] = static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
    }
    bool oneColour = true;
    for (std::size_t i = 3; i < pixels.size(); ++i) oneColour = oneColour && pixels[i] == pixels[i % 3];
    const auto answer = platform::isOneColourPng(rgbPng(width, height, pixels));
    FUZZ_CHECK(answer.has_value());
    FUZZ_CHECK(*answer == oneColour);
    return 0;
}

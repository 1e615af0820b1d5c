// libFuzzer entry: any bytes as the phone's screenshot, with settings the first bytes choose. A
// picture that decodes scales into the bounds asked for, keeps its shape, and the phone's size
// stays the PNG's own, so that every point of the model's 0..999 grid lands on the phone's screen.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Image.h"
#include "tapwright/agent/StepScreenshot.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    tapwright::ScreenshotSettings settings;
    settings.maxSide = data[0] % 4 == 0 ? 0 : 1u + data[0] * 8u;
    if (data[1] & 1) settings.format = data[1] & 2 ? platform::ImageFormat::Jpeg : platform::ImageFormat::Png;
    settings.jpegQuality = 1 + data[1] % 100;
    const std::string png(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto header = platform::pngDimensions(png);
    const auto sent = tapwright::prepareScreenshot(png, settings);
    FUZZ_CHECK(sent.mimeType == "image/png" || sent.mimeType == "image/jpeg");
    if (!header) return 0;
    FUZZ_CHECK(sent.phoneWidth == header->width && sent.phoneHeight == header->height);

    const auto decoded = platform::scaleDownPng(png, settings.maxSide, settings.format.value_or(platform::ImageFormat::Png));
    if (decoded && settings.changesPicture()) {
        const auto longer = std::max(sent.width, sent.height);
        FUZZ_CHECK(sent.width >= 1 && sent.height >= 1);
        FUZZ_CHECK(sent.width <= sent.phoneWidth && sent.height <= sent.phoneHeight);
        if (settings.maxSide > 0) FUZZ_CHECK(longer <= settings.maxSide);
        // The shape is kept: the shorter side is the rounded share of the longer one.
        const bool wide = sent.phoneWidth >= sent.phoneHeight;
        const double ratio = wide ? double(sent.phoneHeight) / sent.phoneWidth : double(sent.phoneWidth) / sent.phoneHeight;
        const double shorter = wide ? double(sent.height) : double(sent.width);
        FUZZ_CHECK(std::fabs(shorter - std::max(1.0, ratio * double(longer))) <= 1.0);
        const auto sentSize = platform::pngDimensions(sent.bytes);
        const platform::ImageSize expected{static_cast<std::uint32_t>(sent.width), static_cast<std::uint32_t>(sent.height)};
        FUZZ_CHECK(sentSize ? *sentSize == expected : sent.mimeType == "image/jpeg");
    }
    // A point of the grid, turned into pixels with the phone's size, is on the phone's screen.
    for (const std::int64_t grid : {0, 1, 500, 998, 999}) {
        const auto x = static_cast<std::int64_t>(std::trunc(double(grid) / 1000.0 * double(sent.phoneWidth)));
        const auto y = static_cast<std::int64_t>(std::trunc(double(grid) / 1000.0 * double(sent.phoneHeight)));
        FUZZ_CHECK(x >= 0 && x < sent.phoneWidth && y >= 0 && y < sent.phoneHeight);
    }
    return 0;
}

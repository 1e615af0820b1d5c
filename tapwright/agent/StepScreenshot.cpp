#include "tapwright/agent/StepScreenshot.h"

#include <utility>

#include "platform/Image.h"

namespace tapwright {

StepScreenshot prepareScreenshot(std::string png, const ScreenshotSettings& settings) {
    StepScreenshot shot;
    // A picture whose header cannot be read is sent as it is, with a size of 0 by 0.
    const auto size = platform::pngDimensions(png).value_or(platform::ImageSize{0, 0});
    const std::uint32_t width = size.width;
    const std::uint32_t height = size.height;
    shot.phoneWidth = shot.width = width;
    shot.phoneHeight = shot.height = height;

    const auto format = settings.format.value_or(platform::ImageFormat::Png);
    const bool fits = settings.maxSide == 0 || (width <= settings.maxSide && height <= settings.maxSide);
    // Decoding a PNG only to encode the same picture as PNG again would change nothing but the time.
    if (!settings.changesPicture() || (format == platform::ImageFormat::Png && fits)) {
        shot.bytes = std::move(png);
        return shot;
    }
    auto smaller = platform::scaleDownPng(png, settings.maxSide, format, settings.jpegQuality);
    if (!smaller) {
        shot.bytes = std::move(png);
        return shot;
    }
    shot.bytes = std::move(smaller->bytes);
    shot.mimeType = platform::imageMimeType(format);
    shot.width = smaller->size.width;
    shot.height = smaller->size.height;
    return shot;
}

}  // namespace tapwright

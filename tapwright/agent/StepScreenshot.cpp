#include "tapwright/agent/StepScreenshot.h"

#include <utility>

#include "platform/Image.h"
#include "tapwright/agent/Agent.h"

namespace tapwright {

StepScreenshot prepareScreenshot(std::string png, const ScreenshotSettings& settings) {
    StepScreenshot shot;
    const auto [width, height] = Agent::pngSize(png);
    shot.phoneWidth = shot.width = static_cast<std::int64_t>(width);
    shot.phoneHeight = shot.height = static_cast<std::int64_t>(height);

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

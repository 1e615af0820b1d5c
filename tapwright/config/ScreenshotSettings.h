#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Image.h"

namespace tapwright {

// How the screenshot is made smaller before it is sent. With neither a size limit nor a format
// set, the phone's PNG goes to the model exactly as it was captured.
struct ScreenshotSettings {
    std::uint32_t maxSide = 0;                    // PHONE_AGENT_SCREENSHOT_MAX_SIDE; 0: no limit
    std::optional<platform::ImageFormat> format;  // PHONE_AGENT_SCREENSHOT_FORMAT; none: as captured
    int jpegQuality = 80;                         // PHONE_AGENT_SCREENSHOT_JPEG_QUALITY, 1..100
    // One English line for each value that was set but not understood; that setting is ignored.
    std::vector<std::string> warnings;

    bool changesPicture() const { return maxSide > 0 || format.has_value(); }

    // An empty value counts as not set, as elsewhere in config.ini.
    static ScreenshotSettings fromValues(const std::map<std::string, std::string>& values);
};

}  // namespace tapwright

#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tapwright/config/ScreenshotSettings.h"

namespace tapwright {

// The screenshot of one step, as it goes to the model, and the size of the phone's own picture.
// The model answers on a 0..999 grid of whatever picture it saw, so its points are turned into
// pixels with the phone's size, never with the size of a smaller picture sent in its place.
struct StepScreenshot {
    std::string bytes;                        // exactly the bytes sent (their Base64 is in the request)
    std::string_view mimeType = "image/png";  // of `bytes`: "image/png" or "image/jpeg"
    std::int64_t width = 0;                   // of the picture sent; 0 when its header cannot be read
    std::int64_t height = 0;
    std::int64_t phoneWidth = 0;  // of the phone's PNG, as read from its header (0 when unreadable)
    std::int64_t phoneHeight = 0;
};

// Turns the phone's PNG into what is sent. As captured when the settings change nothing, when the
// picture already fits as it is, or when it cannot be decoded (the model then sees what it saw
// before these settings existed); otherwise scaled down to the longer side asked for and encoded in
// the format asked for. Takes the capture by value so that it is moved, never copied, on its way.
StepScreenshot prepareScreenshot(std::string png, const ScreenshotSettings& settings);

}  // namespace tapwright

#include "tapwright/config/ScreenshotSettings.h"

#include <gtest/gtest.h>

#include "tapwright/config/Config.h"

namespace {

using platform::ImageFormat;
using tapwright::ScreenshotSettings;

constexpr const char* kSide = "PHONE_AGENT_SCREENSHOT_MAX_SIDE";
constexpr const char* kFormat = "PHONE_AGENT_SCREENSHOT_FORMAT";
constexpr const char* kQuality = "PHONE_AGENT_SCREENSHOT_JPEG_QUALITY";

TEST(ScreenshotSettingsTest, ReadFromConfig) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        std::uint32_t maxSide;
        std::optional<ImageFormat> format;
        int quality;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"absent: the picture as captured", {}, 0, std::nullopt, 80, {}},
        {"empty values count as absent", {{kSide, ""}, {kFormat, ""}, {kQuality, ""}}, 0, std::nullopt, 80, {}},
        {"all three", {{kSide, "1280"}, {kFormat, "jpeg"}, {kQuality, "55"}}, 1280, ImageFormat::Jpeg, 55, {}},
        {"format in any case, jpg too", {{kFormat, "JPG"}}, 0, ImageFormat::Jpeg, 80, {}},
        {"png", {{kFormat, "Png"}, {kQuality, "100"}}, 0, ImageFormat::Png, 100, {}},
        {"limits", {{kSide, "1"}, {kQuality, "1"}}, 1, std::nullopt, 1, {}},
        {"invalid values are ignored with one warning each",
         {{kSide, "0"}, {kFormat, "webp"}, {kQuality, "101"}},
         0,
         std::nullopt,
         80,
         {"Warning: PHONE_AGENT_SCREENSHOT_MAX_SIDE=0 ignored (expected a positive number of pixels)",
          "Warning: PHONE_AGENT_SCREENSHOT_FORMAT=webp ignored (expected png or jpeg)",
          "Warning: PHONE_AGENT_SCREENSHOT_JPEG_QUALITY=101 ignored (expected a whole number from 1 to 100)"}},
        {"not numbers", {{kSide, "12px"}, {kQuality, "-5"}, {kFormat, "jpeg"}}, 0, ImageFormat::Jpeg, 80,
         {"Warning: PHONE_AGENT_SCREENSHOT_MAX_SIDE=12px ignored (expected a positive number of pixels)",
          "Warning: PHONE_AGENT_SCREENSHOT_JPEG_QUALITY=-5 ignored (expected a whole number from 1 to 100)"}},
        {"too large a side", {{kSide, "99999999999"}}, 0, std::nullopt, 80,
         {"Warning: PHONE_AGENT_SCREENSHOT_MAX_SIDE=99999999999 ignored (expected a positive number of pixels)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = tapwright::Config::fromValues(c.values).screenshot;
        EXPECT_EQ(settings.maxSide, c.maxSide);
        EXPECT_EQ(settings.format, c.format);
        EXPECT_EQ(settings.jpegQuality, c.quality);
        EXPECT_EQ(settings.warnings, c.warnings);
        EXPECT_EQ(settings.changesPicture(), c.maxSide > 0 || c.format);
    }
}

}  // namespace

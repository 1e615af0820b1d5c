/*
 * Turns the three screenshot keys of the config values into a ScreenshotSettings. A missing or
 * empty value keeps the struct's default. A value that is set but not understood also keeps the
 * default, and adds one warning line naming the key and the text as given.
 */
#include "tapwright/config/ScreenshotSettings.h"

#include "platform/Text.h"

namespace tapwright {

namespace {

constexpr const char* kMaxSideKey = "PHONE_AGENT_SCREENSHOT_MAX_SIDE";
constexpr const char* kFormatKey = "PHONE_AGENT_SCREENSHOT_FORMAT";
constexpr const char* kQualityKey = "PHONE_AGENT_SCREENSHOT_JPEG_QUALITY";

// Returns a pointer into `values`, so it is valid only while that map lives. Null for an empty
// value makes "KEY=" behave like an absent key.
const std::string* valueOf(const std::map<std::string, std::string>& values, const char* key) {
    const auto it = values.find(key);
    return it == values.end() || it->second.empty() ? nullptr : &it->second;
}

// An integer in [low, high]; none for anything else.
std::optional<std::int64_t> integerIn(const std::string& text, std::int64_t low, std::int64_t high) {
    // For example, a max side of "0" parses to 0, which is below 1, so the result is none and a
    // warning follows.
    const auto n = platform::parseInt64(text);
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
}

// For example, a quality of "150" gives "Warning: PHONE_AGENT_SCREENSHOT_JPEG_QUALITY=150 ignored
// (expected a whole number from 1 to 100)".
std::string ignored(const char* key, const std::string& value, const char* expected) {
    return std::string("Warning: ") + key + "=" + value + " ignored (" + expected + ")";
}

}  // namespace

ScreenshotSettings ScreenshotSettings::fromValues(const std::map<std::string, std::string>& values) {
    ScreenshotSettings settings;
    if (const auto* text = valueOf(values, kMaxSideKey)) {
        // A picture larger than this on a side would not decode anyway (platform::kMaxImagePixels).
        if (const auto side = integerIn(*text, 1, 1'000'000)) settings.maxSide = static_cast<std::uint32_t>(*side);
        else settings.warnings.push_back(ignored(kMaxSideKey, *text, "expected a positive number of pixels"));
    }
    if (const auto* text = valueOf(values, kFormatKey)) {
        // The comparison ignores ASCII case, so "JPG" and "Png" are accepted.
        const auto name = platform::toLowerAscii(*text);
        if (name == "png") settings.format = platform::ImageFormat::Png;
        else if (name == "jpeg" || name == "jpg") settings.format = platform::ImageFormat::Jpeg;
        else settings.warnings.push_back(ignored(kFormatKey, *text, "expected png or jpeg"));
    }
    if (const auto* text = valueOf(values, kQualityKey)) {
        // The quality is stored even when the format is PNG or unset.
        if (const auto quality = integerIn(*text, 1, 100)) settings.jpegQuality = static_cast<int>(*quality);
        else settings.warnings.push_back(ignored(kQualityKey, *text, "expected a whole number from 1 to 100"));
    }
    return settings;
}

}  // namespace tapwright

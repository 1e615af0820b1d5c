// libFuzzer entry: any bytes as the text of config.ini, read by both programs' readers (tapwright's
// KEY=VALUE values and basketeer's [analyzer]/[vision] sections). Besides not failing, a reading
// must not depend on how the file was saved: a leading byte-order mark, CRLF or LF line ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "basketeer/config/AssistantConfig.h"
#include "platform/Text.h"
#include "tapwright/config/Config.h"
#include "tapwright/config/ConfigFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

auto fields(const basketeer::AssistantConfig& c) {
    return std::tie(c.analyzerModel, c.analyzerBaseURL, c.analyzerAPIKey, c.enableThinking, c.enableStreaming,
                    c.maxReasoningKB, c.tapwrightPath, c.tapwrightConfigPath, c.visionModel, c.visionBaseURL,
                    c.visionEnableThinking, c.actualConfigPath);
}

basketeer::AssistantConfig assistantConfig(std::string_view text) {
    basketeer::AssistantConfig config;
    config.applyConfigText(text);
    return config;
}

bool hasLineBreak(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (platform::lineBreakLengthAt(text, pos) > 0) return true;
    }
    return false;
}

// The same file saved another way: every way must read alike.
void checkSameReading(std::string_view text, std::string_view variant) {
    FUZZ_CHECK(tapwright::ConfigFile::parse(variant) == tapwright::ConfigFile::parse(text));
    FUZZ_CHECK(fields(assistantConfig(variant)) == fields(assistantConfig(text)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto values = tapwright::ConfigFile::parse(text);
    for (const auto& [key, value] : values) {
        FUZZ_CHECK(key.find('=') == std::string::npos && !key.starts_with('#'));
        FUZZ_CHECK(!hasLineBreak(key) && !hasLineBreak(value));
        FUZZ_CHECK(platform::trimHorizontal(key) == key && platform::trimHorizontal(value) == value);
    }
    (void)tapwright::Config::fromValues(values);

    // Applying the same file again changes nothing.
    auto assistant = assistantConfig(text);
    const auto once = assistant;
    assistant.applyConfigText(text);
    FUZZ_CHECK(fields(assistant) == fields(once));
    FUZZ_CHECK(assistant.maxReasoningKB > 0);

    if (!text.starts_with(kByteOrderMark)) checkSameReading(text, std::string(kByteOrderMark) + std::string(text));
    checkSameReading(text, platform::replaceAll(text, "\n", "\r\n"));
    checkSameReading(text, platform::replaceAll(text, "\r\n", "\n"));
    return 0;
}

/*
 * Checks prepareScreenshot, which turns a phone capture into the picture sent to the model while
 * keeping the phone's own size for mapping actions, and the agent path that uses it. The first
 * cases cover the size read from the PNG header, the capture's own buffer going out when nothing
 * smaller is asked for, scaling and JPEG re-encoding, and bytes that do not decode passing through
 * as PNG. The agent cases wire PicturePhone, ImageChat and SizeRecorder into a real Agent through
 * AgentRun. The buffer addresses, request bodies and sizes these record show where bytes were
 * copied and which size each action used.
 */
#include "tapwright/agent/StepScreenshot.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/Base64.h"
#include "platform/Image.h"
#include "platform/Terminal.h"
#include "support/TinyPng.h"
#include "tapwright/agent/Agent.h"
#include "tapwright/chat/ChatModel.h"
#include "tapwright/config/Config.h"
#include "tapwright/phone/ActionExecutor.h"
#include "tapwright/phone/Phone.h"

namespace {

using nlohmann::json;
using tapwright::ScreenshotSettings;
using tapwright::StepScreenshot;

// A format of nullopt keeps PNG, as the scaled-down PNG case shows; a maxSide of 0 leaves the size
// alone.
ScreenshotSettings settings(std::uint32_t maxSide, std::optional<platform::ImageFormat> format) {
    ScreenshotSettings s;
    s.maxSide = maxSide;
    s.format = format;
    return s;
}

// True when the bytes open the way a JPEG file does.
bool isJpeg(const std::string& bytes) { return bytes.rfind("\xff\xd8\xff", 0) == 0; }

// The phone's size comes from the PNG header alone; one that cannot be read gives 0 by 0 and the
// bytes go out as captured.
TEST(StepScreenshotTest, PhoneSizeFromTheHeader) {
    // The PNG signature and the IHDR chunk up to its width and height, 24 bytes. This is the least
    // from which the size can be read, with no image data after it.
    const std::string headerOnly = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x04\x38\0\0\x09\x60", 24);
    auto size = [](std::string png) {
        const StepScreenshot shot = tapwright::prepareScreenshot(std::move(png), ScreenshotSettings{});
        return std::pair{shot.phoneWidth, shot.phoneHeight};
    };
    using Size = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(size(testsupport::tinyPng(3, 2, {1, 2, 3})), (Size{3, 2}));
    EXPECT_EQ(size(headerOnly), (Size{1080, 2400}));
    EXPECT_EQ(size("not an image at all, just some garbage bytes"), (Size{0, 0}));
    // Every shorter prefix, down to the empty string, must give 0 by 0 without reading past its
    // end.
    for (std::size_t length = 0; length < headerOnly.size(); ++length) {
        SCOPED_TRACE(length);
        // A fresh allocation of exactly `length` bytes, so a read past the end is caught by ASan.
        EXPECT_EQ(size(headerOnly.substr(0, length)), (Size{0, 0}));
    }
    std::string wrongChunk = headerOnly;
    // The first chunk's type sits at offset 12. Naming it IDAT means the following bytes are not
    // an IHDR width and height, so the size is refused.
    wrongChunk.replace(12, 4, "IDAT");
    EXPECT_EQ(size(wrongChunk), (Size{0, 0}));
}

TEST(StepScreenshotTest, SentAsCapturedUnlessASmallerPictureIsAskedFor) {
    using platform::ImageFormat;
    const std::string landscape = testsupport::tinyPng(300, 200, {10, 120, 240});
    const std::string portrait = testsupport::tinyPng(200, 300, {10, 120, 240});
    struct Case {
        const char* name;
        const std::string& png;
        ScreenshotSettings settings;
        bool sameBytes;  // the capture itself goes out, its buffer moved
        std::string_view mime;
        std::int64_t width, height;
    };
    // Worked sizes: 300 by 200 with a max side of 150 becomes 150 by 100, and the 200 by 300
    // portrait becomes 100 by 150. At a max side of 100, 300 by 200 becomes 100 by 66.67, rounded
    // to 67. Asking for JPEG always re-encodes, even at full size with a max side of 0.
    const Case cases[] = {
        {"settings off", landscape, {}, true, "image/png", 300, 200},
        {"PNG that fits already", landscape, settings(300, ImageFormat::Png), true, "image/png", 300, 200},
        {"PNG scaled down", landscape, settings(150, std::nullopt), false, "image/png", 150, 100},
        {"portrait scaled down", portrait, settings(150, ImageFormat::Png), false, "image/png", 100, 150},
        {"JPEG scaled down, aspect kept", landscape, settings(100, ImageFormat::Jpeg), false, "image/jpeg", 100, 67},
        {"JPEG at full size", landscape, settings(0, ImageFormat::Jpeg), false, "image/jpeg", 300, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string capture = c.png;
        // Taken before the move, to tell afterwards whether the same heap buffer came back.
        const char* buffer = capture.data();
        const StepScreenshot shot = tapwright::prepareScreenshot(std::move(capture), c.settings);
        EXPECT_EQ(shot.mimeType, c.mime);
        // Pointer equality shows the capture was moved through, not copied or re-encoded.
        EXPECT_EQ(shot.bytes.data() == buffer, c.sameBytes);
        if (c.sameBytes) {
            EXPECT_EQ(shot.bytes, c.png);
        }
        EXPECT_EQ(isJpeg(shot.bytes), c.mime == "image/jpeg");
        EXPECT_EQ((std::pair{shot.width, shot.height}), (std::pair{c.width, c.height}));
        // For PNG output, the sent bytes' own header must agree with the reported width and
        // height.
        if (c.mime == "image/png") {
            const auto sent = platform::pngDimensions(shot.bytes);
            ASSERT_TRUE(sent);
            EXPECT_EQ((std::pair<std::int64_t, std::int64_t>{sent->width, sent->height}), (std::pair{c.width, c.height}));
        }
        // The phone size comes from the original capture, whatever was sent.
        const auto phone = platform::pngDimensions(c.png);
        EXPECT_EQ((std::pair<std::int64_t, std::int64_t>{phone->width, phone->height}),
                  (std::pair{shot.phoneWidth, shot.phoneHeight}));
    }
}

// A capture that does not decode goes out as it came, as it did before the settings existed; the
// phone's size is still whatever its header says.
TEST(StepScreenshotTest, UndecodableCaptureIsSentAsItCame) {
    const std::string png = testsupport::tinyPng(300, 200, {1, 2, 3});
    // Half a PNG, a short JPEG-like prefix and nothing at all: none of them decodes.
    const std::string captures[] = {png.substr(0, png.size() / 2), "\xff\xd8\xff\xe0 not a png", ""};
    for (const auto& capture : captures) {
        const auto shot = tapwright::prepareScreenshot(capture, settings(100, platform::ImageFormat::Jpeg));
        EXPECT_EQ(shot.bytes, capture);
        EXPECT_EQ(shot.mimeType, "image/png");
        // Half of the 300 by 200 PNG still holds the 24-byte header, so its width is read; the
        // 15-byte and empty captures give 0.
        EXPECT_EQ(shot.phoneWidth, capture.size() >= 24 ? 300 : 0);
        EXPECT_EQ(shot.width, shot.phoneWidth);
    }
}

// --- the agent's image path --------------------------------------------------------------------

class NoInput : public platform::LineReader {
public:
    // Every question put to the user gets no answer.
    std::optional<std::string> readLine(std::size_t) override { return std::nullopt; }
};

// Hands out a copy of one picture each time and remembers where that copy's bytes live.
class PicturePhone : public tapwright::Phone {
public:
    explicit PicturePhone(std::string png) : png_(std::move(png)) {}
    // Each call copies png_ into a new Screenshot and records that copy's buffer address. A test
    // can then tell whether the same bytes reached the chat model.
    tapwright::Screenshot screenshot() override {
        tapwright::Screenshot capture{png_, {}};
        captured.push_back(capture.png->data());
        return capture;
    }
    tapwright::AppOnScreen currentApp() override { return {"设置", {}}; }
    tapwright::PhoneOutcome tap(std::int64_t, std::int64_t) override { return {}; }
    tapwright::PhoneOutcome doubleTap(std::int64_t, std::int64_t) override { return {}; }
    tapwright::PhoneOutcome longPress(std::int64_t, std::int64_t) override { return {}; }
    tapwright::PhoneOutcome swipe(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override { return {}; }
    tapwright::PhoneOutcome pressBack() override { return {}; }
    tapwright::PhoneOutcome pressHome() override { return {}; }
    tapwright::PhoneOutcome inputText(const std::string&) override { return {}; }
    tapwright::PhoneOutcome launchApp(const std::string&) override { return {}; }
    tapwright::PhoneOutcome wait(std::uint32_t) override { return {}; }

    std::vector<const char*> captured;

private:
    std::string png_;
};

// Executes nothing; it keeps the width and height each action was given for mapping its points.
class SizeRecorder : public tapwright::ActionExecutor {
public:
    using ActionExecutor::ActionExecutor;
    tapwright::ActionOutcome execute(const tapwright::ActionResult&, std::int64_t width,
                                     std::int64_t height) override {
        sizes.emplace_back(width, height);
        return {};
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
};

// Taps twice, then finishes; keeps what each request carried.
class ImageChat : public tapwright::ChatModel {
public:
    struct Request {
        json messages;  // as the agent handed them over, placeholder and all
        json sent;      // with the data URL in place: what the service reads
        std::string mimeType;
        const char* bytes;
    };
    // The agent must use sendChatWithImage for a step, so any plain call fails the test.
    tapwright::ChatResult sendChat(const json&, const tapwright::StreamCallback&) override {
        ADD_FAILURE() << "the step's request carries its picture apart";
        return {};
    }
    tapwright::ChatResult sendChatWithImage(const json& messages, const tapwright::InlineImage& image,
                                            const tapwright::StreamCallback&) override {
        // withInlineImage swaps the placeholder for the data URL, giving the body the service
        // would read. bytes keeps the buffer address for comparison with the phone's.
        requests.push_back({messages, tapwright::withInlineImage(messages, image), std::string(image.mimeType),
                            image.bytes.data()});
        tapwright::ChatResult result;
        result.reply.emplace();
        // Requests one and two get a tap and the third a finish, so each run makes exactly three
        // requests.
        result.reply->content = requests.size() < 3 ? R"(do(action="Tap", element=[500,500]))"
                                                        : R"(finish(message="done"))";
        return result;
    }
    tapwright::ChatResult sendChatUsingFallback(const json&) override { return {}; }

    std::vector<Request> requests;
};

struct AgentRun {
    // Members are built in declaration order, so phone, input and console exist before executor is
    // constructed from them.
    explicit AgentRun(std::string png) : phone(std::move(png)) {}
    void run(const ScreenshotSettings& screenshot) {
        config.screenshot = screenshot;
        // Each run builds a new Agent over these members, using the config's screenshot settings,
        // and runs it until the chat model finishes.
        tapwright::Agent agent("打开设置", std::nullopt, {chat, phone, executor, config, console});
        agent.run();
    }

    NoInput input;
    std::ostringstream console;
    PicturePhone phone;
    SizeRecorder executor{phone, input, console};
    ImageChat chat;
    tapwright::Config config;
};

// The first content part of the last message, the part that carries the picture.
std::string imageUrl(const json& messages) { return messages.back()["content"][0]["image_url"]["url"]; }

// With the settings off the service reads what it always read: the phone's PNG as a data URL in
// the last message only, the earlier screens dropped; and the bytes it gets are the capture's own
// buffer, never copied on the way.
TEST(AgentScreenshotTest, CaptureGoesOutUncopiedAndAsBefore) {
    const std::string png = testsupport::tinyPng(300, 200, {9, 9, 9});
    AgentRun run(png);
    run.run({});

    ASSERT_EQ(run.chat.requests.size(), 3u);
    const std::string url = "data:image/png;base64," + platform::base64Encode(png);
    for (std::size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const auto& request = run.chat.requests[n];
        // Address equality: the phone's copy reached the chat model without being copied again.
        EXPECT_EQ(request.bytes, run.phone.captured[n]);
        EXPECT_EQ(request.mimeType, "image/png");
        EXPECT_EQ(imageUrl(request.sent), url);
        // The first and last occurrences coincide, so the request holds only one picture.
        EXPECT_EQ(request.sent.dump().find("data:image"), request.sent.dump().rfind("data:image"))
            << "one picture in each request";
        // The messages hold only the placeholder; 64 Base64 characters are enough to spot the
        // picture.
        EXPECT_EQ(request.messages.dump().find(platform::base64Encode(png).substr(0, 64)), std::string::npos)
            << "the conversation itself holds no picture";
    }
    // Three actions, two taps and the finish, each given the capture's 300 by 200.
    EXPECT_EQ(run.executor.sizes, (std::vector<std::pair<std::int64_t, std::int64_t>>(3, {300, 200})));
}

// A smaller JPEG goes to the model, and its points are still turned into the phone's pixels.
TEST(AgentScreenshotTest, SmallerPictureSentTapsUseThePhoneSize) {
    AgentRun run(testsupport::tinyPng(540, 1200, {200, 200, 200}));
    // A max side of 300 shrinks the 540 by 1200 capture and re-encodes it as JPEG.
    run.run(settings(300, platform::ImageFormat::Jpeg));

    ASSERT_EQ(run.chat.requests.size(), 3u);
    for (const auto& request : run.chat.requests) {
        EXPECT_EQ(request.mimeType, "image/jpeg");
        // Checks both the named type and the start of the encoded bytes.
        EXPECT_EQ(imageUrl(request.sent).rfind("data:image/jpeg;base64,/9j/", 0), 0u);
    }
    // The executor still gets the capture's 540 by 1200, not the size that was sent.
    EXPECT_EQ(run.executor.sizes, (std::vector<std::pair<std::int64_t, std::int64_t>>(3, {540, 1200})));
}

}  // namespace

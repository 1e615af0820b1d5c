#include "tapwright/phone/ADBClient.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Image.h"
#include "platform/Regex.h"
#include "platform/Text.h"
#include "platform/Utf8.h"
#include "tapwright/phone/AppTable.h"

namespace tapwright {

namespace {

constexpr const char* kPhoneScreenshot = "/sdcard/screenshot.png";
constexpr const char* kADBKeyboardPackage = "com.android.adbkeyboard";
constexpr const char* kADBKeyboardIME = "com.android.adbkeyboard/.AdbIME";
constexpr const char* kLauncherCategory = "android.intent.category.LAUNCHER";
constexpr const char* kSystemHome = "System Home";
// adb shell joins its arguments with spaces into one command line. Over the old shell protocol,
// which phones without shell v2 still speak, the adb client refuses a line longer than this ("error:
// shell command too long") and sends nothing.
constexpr std::size_t kMaxShellCommandBytes = 4090;
// The words in front of each typed piece, as the command line carries them.
constexpr std::string_view kTypingCommand = "am broadcast -a ADB_INPUT_B64 --es msg ";
// Headroom below that limit for adb versions that count a byte or two more.
constexpr std::size_t kShellCommandMargin = 64;
// The ADB Keyboard decodes each broadcast on its own: text goes in pieces whose Base64 form (plain
// words, never quoted) keeps every command line within that limit, however long the text. Base64
// comes in groups of four characters.
constexpr std::size_t kMaxBase64PerBroadcast =
    (kMaxShellCommandBytes - kTypingCommand.size() - kShellCommandMargin) / 4 * 4;

// 300 to 400 ms, from the squared distance; a distance too large to square is 400 ms.
std::int64_t swipeDurationMs(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    std::int64_t dx = 0, dy = 0, dx2 = 0, dy2 = 0, d2 = 0;
    // Overflow anywhere means a distance far beyond the 400 ms threshold.
    if (__builtin_sub_overflow(x1, x2, &dx) || __builtin_sub_overflow(y1, y2, &dy) ||
        __builtin_mul_overflow(dx, dx, &dx2) || __builtin_mul_overflow(dy, dy, &dy2) ||
        __builtin_add_overflow(dx2, dy2, &d2))
        return 400;
    if (d2 < 300000) return 300;
    if (d2 <= 400999) return d2 / 1000;
    return 400;
}

// The text cut at character boundaries into pieces whose Base64 form has at most maxBase64
// characters (a character longer than that is a piece of its own), in order; empty text is one
// empty piece.
std::vector<std::string> piecesForBroadcast(std::string_view text, std::size_t maxBase64) {
    const std::size_t maxBytes = std::max<std::size_t>(maxBase64 / 4, 1) * 3;
    std::vector<std::string> pieces;
    do {
        const auto cut = platform::characterBoundaryBefore(text, maxBytes);
        pieces.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
    } while (!text.empty());
    return pieces;
}

// package/class: letters, digits, ".", "_" and "$" on both sides of the one "/".
bool isInputMethodId(std::string_view id) {
    const auto slash = id.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == id.size()) return false;
    if (id.find('/', slash + 1) != std::string_view::npos) return false;
    for (char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '$' || c == '/';
        if (!allowed) return false;
    }
    return true;
}


}  // namespace

ADBClient::ADBClient(platform::ProcessRunner& runner, platform::Clock& clock, std::string adbPath,
                     std::string deviceSerial, ADBDeadlines deadlines)
    : adb_(runner, std::move(adbPath), std::move(deviceSerial), deadlines),
      clock_(clock),
      // A picture that cannot be decoded is not taken for a dark screen: it goes to the model as it is.
      isOneColour_([](std::string_view png) { return platform::isOneColourPng(png).value_or(false); }) {}

bool ADBClient::inputCommand(const std::vector<std::string>& args, PhoneOutcome& outcome) {
    auto result = adb_.run(args);
    if (result.stopped) outcome.fail(adb_.describe(args, result));
    return !result.stopped;
}

bool ADBClient::typingStep(const std::vector<std::string>& args, PhoneOutcome& outcome) {
    auto result = adb_.run(args);
    if (!result.failed()) return true;
    outcome.fail(adb_.describe(args, result));
    return false;
}

void ADBClient::sleepMs(std::int64_t ms) { clock_.sleepFor(std::chrono::milliseconds(ms)); }

Screenshot ADBClient::pullScreenshot() {
    Screenshot shot;
    auto& outcome = shot.outcome;
    const std::vector<std::string> capture{"shell", "screencap", "-p", kPhoneScreenshot};
    const auto captured = adb_.run(capture);
    // A phone whose adb passes no exit status on still leaves a picture to pull: only the picture
    // decides, and a failure before it is the cause when there is none.
    if (captured.failed()) outcome.fail(adb_.describe(capture, captured));
    if (captured.stopped) return shot;

    // The local copy lives in a directory only this user can enter, made for this copy alone and
    // only while it is pulled: nobody can plant a link where adb writes, and a process killed
    // between captures leaves nothing behind.
    platform::ReadResult picture;
    bool pullStopped = false;
    {
        platform::PrivateTempDir directory("tapwright");
        if (directory.path().empty()) {
            outcome.fail("No private temporary folder for the screenshot could be made");
        } else {
            const auto local = platform::joinPath(directory.path(), "screenshot.png");
            const std::vector<std::string> pull{"pull", kPhoneScreenshot, local};
            const auto pulled = adb_.run(pull);
            pullStopped = pulled.stopped;
            if (!pulled.ok) outcome.fail(adb_.describe(pull, pulled));
            if (!pulled.stopped) picture = platform::readFileWithReason(local);
        }
    }
    if (!pullStopped) adb_.run({"shell", "rm", kPhoneScreenshot});
    if (!picture.content) {
        outcome.fail("The screenshot could not be read: " + picture.error);
        return shot;
    }
    return {std::move(picture.content), {}};
}

Screenshot ADBClient::screenshot() {
    auto shot = pullScreenshot();
    if (!shot.png) return shot;
    if (shot.png->empty()) {
        return {std::nullopt,
                PhoneOutcome::failed(
                    "The screenshot is empty: the screen may be off, locked, or showing a protected window")};
    }
    if (!platform::pngDimensions(*shot.png)) {
        return {std::nullopt, PhoneOutcome::failed("The screenshot is not a readable PNG image (" +
                                                   std::to_string(shot.png->size()) + " bytes)")};
    }
    if (!toldBlankScreen_ && isOneColour_ && isOneColour_(*shot.png)) {
        toldBlankScreen_ = true;
        shot.outcome.notice(
            "The screenshot is all one colour: the screen may be off, locked, or showing a protected window");
    }
    return shot;
}

AppOnScreen ADBClient::currentApp() {
    static const platform::Regex activity(R"(([a-zA-Z0-9_\.]+)/\.)");
    const std::vector<std::string> query{"shell", "dumpsys", "window"};
    auto result = adb_.run(query);
    AppOnScreen app{kSystemHome, {}, {}};
    // Only a time-out is worth a line: without a phone the screenshot has already said so.
    if (result.process.timedOut) app.outcome.notice(adb_.describe(query, result));
    if (!result.output) return app;
    auto lines = platform::split(*result.output, "\n");
    for (std::string_view marker : {"mCurrentFocus", "mFocusedApp"}) {
        for (const auto& line : lines) {
            if (!platform::contains(line, marker)) continue;
            auto match = activity.search(line);
            if (!match) continue;
            if (auto package = match->group(1, line)) {
                app.name = std::string(appForPackage(*package).value_or(kSystemHome));
                if (app.name != kSystemHome) app.package = std::string(*package);
                return app;
            }
        }
    }
    return app;
}

std::optional<std::string> ADBClient::appVersion(const std::string& package) {
    // Only a package name is passed to the phone's shell.
    if (!isValidPackageName(package)) return std::nullopt;
    const auto run = adb_.run({"shell", "dumpsys", "package", package});
    if (!run.ok || !run.output) return std::nullopt;
    const auto& output = run.output;
    constexpr std::string_view kMarker = "versionName=";
    const auto at = output->find(kMarker);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + kMarker.size();
    const auto end = output->find_first_of(" \r\n", start);
    auto version = output->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (version.empty()) return std::nullopt;
    return version;
}

PhoneOutcome ADBClient::tap(std::int64_t x, std::int64_t y) {
    PhoneOutcome outcome;
    inputCommand({"shell", "input", "tap", std::to_string(x), std::to_string(y)}, outcome);
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::doubleTap(std::int64_t x, std::int64_t y) {
    PhoneOutcome outcome;
    const std::vector<std::string> args{"shell", "input", "tap", std::to_string(x), std::to_string(y)};
    if (!inputCommand(args, outcome)) return outcome;
    sleepMs(100);
    inputCommand(args, outcome);
    sleepMs(300);
    return outcome;
}

PhoneOutcome ADBClient::longPress(std::int64_t x, std::int64_t y) {
    PhoneOutcome outcome;
    auto sx = std::to_string(x), sy = std::to_string(y);
    inputCommand({"shell", "input", "swipe", sx, sy, sx, sy, "3000"}, outcome);
    sleepMs(500);
    return outcome;
}

PhoneOutcome ADBClient::swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    PhoneOutcome outcome;
    inputCommand({"shell", "input", "swipe", std::to_string(x1), std::to_string(y1), std::to_string(x2),
                  std::to_string(y2), std::to_string(swipeDurationMs(x1, y1, x2, y2))},
                 outcome);
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::pressBack() {
    PhoneOutcome outcome;
    inputCommand({"shell", "input", "keyevent", "4"}, outcome);
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::pressHome() {
    PhoneOutcome outcome;
    inputCommand({"shell", "input", "keyevent", "KEYCODE_HOME"}, outcome);
    sleepMs(1000);
    return outcome;
}

std::optional<std::string> ADBClient::detectAndSetADBKeyboard(PhoneOutcome& outcome) {
    const std::vector<std::string> query{"shell", "settings", "get", "secure", "default_input_method"};
    auto result = adb_.run(query);
    if (result.failed()) {
        outcome.fail(adb_.describe(query, result));
        return std::nullopt;
    }
    // Output that is no text names no input method: typing goes ahead without switching.
    if (!result.output) return std::nullopt;
    auto current = platform::trim(*result.output);
    if (!platform::contains(current, kADBKeyboardPackage)) {
        const std::vector<std::string> toKeyboard{"shell", "ime", "set", kADBKeyboardIME};
        auto set = adb_.run(toKeyboard);
        if (set.failed()) {
            outcome.fail(adb_.describe(toKeyboard, set));
            // The phone answered and refused: the keyboard is not there to switch to.
            if (!set.stopped && !set.deviceRefused() && !toldKeyboardMissing_) {
                toldKeyboardMissing_ = true;
                outcome.notice("The ADB Keyboard is not installed or not enabled on the phone; check with: " +
                               adb_.commandLine() + " shell ime list -s");
            }
            return std::nullopt;
        }
    }
    // An empty message wakes the keyboard. Whatever becomes of it, the clear and the text that
    // follow are the steps that count: a warm-up that fails never keeps them from the phone.
    adb_.run({"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", ""});
    return current;
}

PhoneOutcome ADBClient::restoreKeyboard(const std::string& inputMethod) {
    PhoneOutcome outcome;
    if (inputMethod.empty()) return outcome;
    // Every argument reaches the phone's shell as one word, so no id can run anything there; one
    // that is no package/class cannot name an input method either, and is not sent.
    if (!isInputMethodId(inputMethod)) {
        outcome.notice(
            "The keyboard was not switched back: the previous input method's id is not of the form package/class");
        return outcome;
    }
    const std::vector<std::string> args{"shell", "ime", "set", inputMethod};
    auto result = adb_.run(args);
    // The text has arrived by now; a keyboard left as it is does not undo that.
    if (result.failed())
        outcome.notice("The keyboard was not switched back: " + adb_.describe(args, result));
    return outcome;
}

PhoneOutcome ADBClient::inputText(const std::string& text, bool clearFirst) {
    PhoneOutcome outcome;
    const auto originalIME = detectAndSetADBKeyboard(outcome);
    // Any step that fails stops the typing: the rest of the text would not arrive whole.
    if (outcome.done && (!clearFirst || typingStep({"shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"}, outcome))) {
        sleepMs(100);
        // Only the Base64 form reaches the phone's shell, so any text arrives unchanged.
        for (const auto& piece : piecesForBroadcast(text, kMaxBase64PerBroadcast)) {
            if (!typingStep({"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg",
                             platform::base64Encode(piece)},
                            outcome))
                break;
        }
    }
    if (originalIME) {
        sleepMs(100);
        outcome.add(restoreKeyboard(*originalIME));
    }
    return outcome;
}

PhoneOutcome ADBClient::launchApp(const std::string& name) {
    PhoneOutcome outcome;
    std::string package;
    if (auto listed = packageForApp(name)) {
        package = *listed;
    } else if (isValidPackageName(name)) {
        package = name;
    } else {
        // Every argument reaches the phone's shell as one word, so no name can run anything there;
        // one that is no package name cannot name an app either, and the model is told so.
        outcome.fail("unknown app: " + name);
        return outcome;
    }
    const std::vector<std::string> args{"shell", "monkey", "-p", package, "-c", kLauncherCategory, "1"};
    const auto result = adb_.run(args);
    // monkey says when the package has no launcher activity (not installed, or disabled), and exits
    // with a status some adb versions do not pass on: its words decide. A launch that did not
    // start anything must not pass for one that did, or the model waits for a screen that never comes.
    const std::string said = result.output.value_or(result.process.output);
    if (!result.stopped &&
        (platform::contains(said, "No activities found to run") || platform::contains(said, "monkey aborted"))) {
        outcome.fail("app not installed: " + package);
    } else if (result.stopped || result.failed()) {
        outcome.fail(adb_.describe(args, result));
    }
    sleepMs(1000);
    return outcome;
}

PhoneOutcome ADBClient::wait(std::uint32_t seconds) {
    clock_.sleepFor(std::chrono::seconds(seconds));
    return {};
}

}  // namespace tapwright

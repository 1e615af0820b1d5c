/*
 * Checks ADBClient, which drives a phone by running adb commands through an injected process
 * runner and settling on an injected clock, so each test can compare the exact argument lists, run
 * options and sleeps. A fixture points the client at an empty file named adb and lets each test
 * swap in a reply function that answers by argument. rawCalls strips the adb path, and adbCalls
 * also re-splits each call as the phone receives it, so every check covers quoting too. Cases
 * cover gestures, typing, current-app lookup, screenshots, deadlines, failure messages and name
 * validation; the last test runs the real process runner against the fake_adb.py script found on
 * PATH.
 */
#include "tapwright/phone/ADBClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "tapwright/phone/ADBFakes.h"
#include "tapwright/phone/AppTable.h"

using namespace std::chrono_literals;
using namespace adbtest;
using tapwright::ADBClient;

namespace {

// A client for an adb at a known path; constructing it runs nothing.
class ADBClientFixture : public ::testing::Test {
protected:
    // Creates an empty file named adb in a private temporary directory so the client has a real
    // path. Building the client must run no command, which the EXPECT checks.
    ADBClientFixture() : dir("adbclient-test") {
        adbFile = platform::joinPath(dir.path(), "adb");
        platform::appendToFile(adbFile, "");
        // The runner calls this lambda, which reads reply through this at each call. A test can
        // therefore replace reply after the client is built, and every later command sees the new
        // answers.
        runner.respond = [this](const Args& argv) { return reply(argv); };
        client = std::make_unique<ADBClient>(runner, clock, adbFile);
        EXPECT_TRUE(runner.calls.empty());
    }

    // The calls after construction as adb gets them, without the executable in front.
    std::vector<Args> rawCalls() const {
        std::vector<Args> result;
        for (const auto& call : runner.calls) {
            // Every recorded call must begin with the adb path handed to the constructor; only the
            // rest is kept for comparison.
            EXPECT_EQ(call.front(), adbFile);
            result.emplace_back(call.begin() + 1, call.end());
        }
        return result;
    }
    // The same as the phone receives them (asThePhoneGetsIt): every test checks that each
    // argument survives adb's joining.
    std::vector<Args> adbCalls() const {
        auto calls = rawCalls();
        for (auto& call : calls) call = asThePhoneGetsIt(call);
        return calls;
    }

    platform::PrivateTempDir dir;
    std::string adbFile;
    FakeRunner runner;
    FakeClock clock;
    // By default every command succeeds with no output. For the settings query that means a blank
    // input method, so no restore call follows, as the deadline test's list shows.
    std::function<platform::ProcessResult(const Args&)> reply = [](const Args&) { return FakeRunner::output(""); };
    std::unique_ptr<ADBClient> client;
};

}  // namespace

// Taps, swipes and key presses settle for 1000 ms. A double tap waits 100 ms between its taps and
// 300 ms after, and a long press is a 3000 ms swipe in place followed by 500 ms. Launch accepts a
// table name, an English alias or a package name; anything else runs nothing and sleeps nothing.
// wait(n) only sleeps for n seconds, and 4294967295 s becomes 4294967295000 ms, more than any
// 32-bit millisecond count holds.
TEST_F(ADBClientFixture, ADBClientOperationsRunTheirArgumentsAndSettle) {
    using Ms = std::vector<std::chrono::milliseconds>;
    const Args monkeyWeChat{"shell", "monkey", "-p", "com.tencent.mm", "-c", "android.intent.category.LAUNCHER", "1"};
    struct Case {
        const char* name;
        std::function<void(ADBClient&)> operation;
        std::vector<Args> calls;
        Ms sleeps;
    };
    // The swipe durations follow the rule tested further down. 1440 squared is 2073600, and a
    // thousandth of that is over the 400 ms cap; 100 squared over 1000 is 10, which is raised to
    // the 300 ms floor.
    const std::vector<Case> cases = {
        {"tap", [](ADBClient& c) { c.tap(540, 600); }, {{"shell", "input", "tap", "540", "600"}}, {1000ms}},
        {"tap negative", [](ADBClient& c) { c.tap(-5, 0); }, {{"shell", "input", "tap", "-5", "0"}}, {1000ms}},
        {"double tap",
         [](ADBClient& c) { c.doubleTap(10, 20); },
         {{"shell", "input", "tap", "10", "20"}, {"shell", "input", "tap", "10", "20"}},
         {100ms, 300ms}},
        {"long press",
         [](ADBClient& c) { c.longPress(7, 8); },
         {{"shell", "input", "swipe", "7", "8", "7", "8", "3000"}},
         {500ms}},
        {"swipe",
         [](ADBClient& c) { c.swipe(540, 1920, 540, 480); },
         {{"shell", "input", "swipe", "540", "1920", "540", "480", "400"}},
         {1000ms}},
        {"short swipe",
         [](ADBClient& c) { c.swipe(0, 0, 100, 0); },
         {{"shell", "input", "swipe", "0", "0", "100", "0", "300"}},
         {1000ms}},
        {"back", [](ADBClient& c) { c.pressBack(); }, {{"shell", "input", "keyevent", "4"}}, {1000ms}},
        {"home", [](ADBClient& c) { c.pressHome(); }, {{"shell", "input", "keyevent", "KEYCODE_HOME"}}, {1000ms}},
        {"launch by name", [](ADBClient& c) { EXPECT_TRUE(c.launchApp("微信").done); }, {monkeyWeChat}, {1000ms}},
        {"launch english alias", [](ADBClient& c) { EXPECT_TRUE(c.launchApp("wechat").done); }, {monkeyWeChat}, {1000ms}},
        {"launch package",
         [](ADBClient& c) { EXPECT_TRUE(c.launchApp("com.example.app").done); },
         {{"shell", "monkey", "-p", "com.example.app", "-c", "android.intent.category.LAUNCHER", "1"}},
         {1000ms}},
        {"launch unsafe name",
         [](ADBClient& c) { EXPECT_EQ(c.launchApp("x; rm -rf /sdcard").cause, "unknown app: x; rm -rf /sdcard"); },
         {},
         {}},
        {"launch one segment", [](ADBClient& c) { EXPECT_EQ(c.launchApp("WeChat2").cause, "unknown app: WeChat2"); }, {}, {}},
        {"wait", [](ADBClient& c) { c.wait(3); }, {}, {3000ms}},
        {"longest wait", [](ADBClient& c) { c.wait(4294967295u); }, {}, {4294967295000ms}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both records are cleared before each case, since they accumulate across calls on the
        // same client.
        runner.calls.clear();
        clock.sleeps.clear();
        testCase.operation(*client);
        EXPECT_EQ(adbCalls(), testCase.calls);
        EXPECT_EQ(clock.sleeps, testCase.sleeps);
    }
}

// Raw argument lists are compared here, before any re-splitting: -5 goes unquoted, the empty
// warm-up message goes as '', and the restored id is single-quoted because of its "$". Typing
// reads the current input method, switches to the AdbIME keyboard, sends the empty warm-up,
// clears, sends the Base64 text and switches back. Launching by a table name runs monkey on the
// table's package.
TEST_F(ADBClientFixture, ADBClientShellArgumentsArriveAsTheWordsTheyWere) {
    // Plain words go as they are, so a usual run's command lines read as before; the empty warm-up
    // message is quoted so that it survives adb's joining.
    reply = [](const Args& argv) {
        return FakeRunner::output(has(argv, "settings") ? "com.example.ime/.Outer$Inner_2\n" : "");
    };
    client->tap(-5, 1078);
    client->inputText("x");
    client->launchApp("山姆会员商店");
    const std::vector<Args> raw = {
        {"shell", "input", "tap", "-5", "1078"},
        {"shell", "settings", "get", "secure", "default_input_method"},
        {"shell", "ime", "set", "com.android.adbkeyboard/.AdbIME"},
        {"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", "''"},
        {"shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"},
        {"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", "eA=="},
        {"shell", "ime", "set", "'com.example.ime/.Outer$Inner_2'"},  // $Inner_2 would expand to nothing
        {"shell", "monkey", "-p", "cn.samsclub.app", "-c", "android.intent.category.LAUNCHER", "1"},
    };
    EXPECT_EQ(rawCalls(), raw);
    // Index 6 is the restore (tap, query, switch, warm-up, clear, text, restore). After adb's
    // joining and the phone's re-splitting the quotes are gone and the id is exact.
    EXPECT_EQ(adbCalls()[6], (Args{"shell", "ime", "set", "com.example.ime/.Outer$Inner_2"}));
}

// With both a serial and a server set, -H host -P port come before -s serial on every command. The
// 12 calls are one tap, one dumpsys, six for typing, three for the screenshot and one launch.
// Typing takes six because the settings reply names another keyboard, so there is a switch and a
// restore.
TEST_F(ADBClientFixture, ADBClientServerAddressLeadsEveryAdbCommand) {
    client = std::make_unique<ADBClient>(runner, clock, adbFile, "SERIAL9");
    client->setServer("farm.example", "5037");
    reply = [](const Args& argv) {
        if (has(argv, "settings")) return FakeRunner::output("com.example.ime/.Ime\n");
        // The pull's last argument is the local destination; writing a PNG header there is what
        // lets screenshot return a picture.
        if (has(argv, "pull")) platform::writeFileAtomic(argv.back(), kPngHeader);
        return FakeRunner::output("");
    };
    client->tap(1, 2);
    client->currentApp();
    client->inputText("a");
    EXPECT_TRUE(client->screenshot().png);
    client->launchApp("微信");
    ASSERT_EQ(runner.calls.size(), 12u);
    const Args prefix{"-H", "farm.example", "-P", "5037", "-s", "SERIAL9"};
    for (const auto& call : adbCalls()) {
        ASSERT_GT(call.size(), prefix.size());
        // call[6] is the first word after the prefix, printed so a failure names the command.
        EXPECT_EQ(Args(call.begin(), call.begin() + 6), prefix) << call[6];
    }
}

// Without a server only -s SERIAL9 leads each command, and the dumpsys reply's focus line maps the
// package to a table name.
TEST_F(ADBClientFixture, ADBClientDeviceSerialPrefixesEveryAdbCommand) {
    client = std::make_unique<ADBClient>(runner, clock, adbFile, "SERIAL9");
    reply = [](const Args& argv) {
        if (has(argv, "settings")) return FakeRunner::output("com.example.ime/.Ime\n");
        if (has(argv, "pull")) platform::writeFileAtomic(argv.back(), kPngHeader);
        return FakeRunner::output("mCurrentFocus=Window{1 u0 com.tencent.mm/.ui.LauncherUI}\n");
    };
    client->tap(1, 2);
    EXPECT_EQ(client->currentApp().name, "微信");
    client->inputText("a");
    EXPECT_TRUE(client->screenshot().png);
    ASSERT_EQ(runner.calls.size(), 11u);
    // The pull's local destination is a generated path, so it is taken from the recorded call.
    // Index 9 is the pull, after the tap, the dumpsys, six typing calls and the screencap.
    const auto pulledTo = runner.calls[9].back();
    const std::vector<Args> expected = {
        {"-s", "SERIAL9", "shell", "input", "tap", "1", "2"},
        {"-s", "SERIAL9", "shell", "dumpsys", "window"},
        {"-s", "SERIAL9", "shell", "settings", "get", "secure", "default_input_method"},
        {"-s", "SERIAL9", "shell", "ime", "set", "com.android.adbkeyboard/.AdbIME"},
        {"-s", "SERIAL9", "shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", ""},
        {"-s", "SERIAL9", "shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"},
        {"-s", "SERIAL9", "shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", "YQ=="},
        {"-s", "SERIAL9", "shell", "ime", "set", "com.example.ime/.Ime"},
        {"-s", "SERIAL9", "shell", "screencap", "-p", "/sdcard/screenshot.png"},
        {"-s", "SERIAL9", "pull", "/sdcard/screenshot.png", pulledTo},
        {"-s", "SERIAL9", "shell", "rm", "/sdcard/screenshot.png"},
    };
    EXPECT_EQ(adbCalls(), expected);
}

// The input method in use is read, and the AdbIME keyboard is switched to unless it is already
// current. The field is cleared, the text is sent Base64-encoded so its quotes, ; and $( ) appear
// in no argument, and the earlier id is restored with spaces and line ends trimmed. When AdbIME
// was already current it is still set again at the end. A blank setting leaves nothing to restore;
// a setting that is not valid text skips the switch, the warm-up and the restore. adb's "*" server
// lines before the id are passed over.
TEST_F(ADBClientFixture, ADBClientInputTextSwitchesTypesAndRestores) {
    const Args query{"shell", "settings", "get", "secure", "default_input_method"};
    const Args toADBKeyboard{"shell", "ime", "set", "com.android.adbkeyboard/.AdbIME"};
    const Args emptyMessage{"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", ""};
    const Args clear{"shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"};
    auto typed = [](std::string b64) {
        return Args{"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", std::move(b64)};
    };
    using Ms = std::vector<std::chrono::milliseconds>;
    struct Case {
        const char* name;
        std::optional<std::string> currentIME;  // none: the settings query cannot start
        std::string text;
        std::vector<Args> calls;
        Ms sleeps;
    };
    const std::string latin = "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME";
    const std::vector<Case> cases = {
        {"other keyboard",
         "  " + latin + "\r\n",
         "你好",
         {query, toADBKeyboard, emptyMessage, clear, typed("5L2g5aW9"), {"shell", "ime", "set", latin}},
         {100ms, 100ms}},
        {"already ADB keyboard",
         "com.android.adbkeyboard/.AdbIME\n",
         "a b \"c\"; $(x)",
         {query, emptyMessage, clear, typed("YSBiICJjIjsgJCh4KQ=="), {"shell", "ime", "set", "com.android.adbkeyboard/.AdbIME"}},
         {100ms, 100ms}},
        {"empty text", latin, "", {query, toADBKeyboard, emptyMessage, clear, typed(""), {"shell", "ime", "set", latin}}, {100ms, 100ms}},
        {"blank setting", "\n", "x", {query, toADBKeyboard, emptyMessage, clear, typed("eA==")}, {100ms, 100ms}},
        {"setting that is no text", std::string("\xff\n"), "x", {query, clear, typed("eA==")}, {100ms}},
        {"adb starting its server first",
         "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n" + latin + "\n",
         "x",
         {query, toADBKeyboard, emptyMessage, clear, typed("eA=="), {"shell", "ime", "set", latin}},
         {100ms, 100ms}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reply = [&](const Args& argv) {
            // Every case sets currentIME, so this dereference always has a value.
            if (has(argv, "settings")) return FakeRunner::output(*testCase.currentIME);
            return FakeRunner::output("Broadcast completed: result=0\n");
        };
        runner.calls.clear();
        clock.sleeps.clear();
        const auto outcome = client->inputText(testCase.text);
        EXPECT_EQ(adbCalls(), testCase.calls);
        EXPECT_EQ(clock.sleeps, testCase.sleeps);
        // Every case ends done with no cause and no notice, including the blank and unreadable
        // settings where nothing is restored.
        EXPECT_TRUE(outcome.done);
        EXPECT_EQ(outcome.cause, "");
        EXPECT_TRUE(outcome.notices.empty());
    }
}

// currentApp runs dumpsys window once. An mCurrentFocus line is preferred wherever it stands; when
// it gives no name, as in the qualified-activity case, the mFocusedApp line is tried. A package
// with several names gives the first listed. No output, adb error text, the launcher, an unknown
// package or invalid UTF-8 all give "System Home".
TEST_F(ADBClientFixture, ADBClientCurrentAppReadsFocusLinesInTwoPasses) {
    struct Case {
        const char* name;
        std::optional<std::string> output;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no output", std::nullopt, "System Home"},
        {"current focus", "  mCurrentFocus=Window{4e1 u0 com.tencent.mm/.ui.LauncherUI}\n", "微信"},
        {"qualified activity falls to focused app",
         "  mCurrentFocus=Window{1 u0 com.example/com.example.Main}\n"
         "  mFocusedApp=ActivityRecord{2 u0 com.sina.weibo/.MainTabActivity t5}\n",
         "微博"},
        {"current focus wins over an earlier focused app",
         "  mFocusedApp=ActivityRecord{2 u0 com.sina.weibo/.MainTabActivity t5}\n"
         "  mCurrentFocus=Window{1 u0 com.tencent.mm/.ui.LauncherUI}\n",
         "微信"},
        {"several names: the first listed", "mCurrentFocus=Window{1 u0 com.android.settings/.Settings}\n",
         "AndroidSystemSettings"},
        {"package not in the table", "mCurrentFocus=Window{1 u0 com.example.app/.Main}\n", "System Home"},
        {"no focus lines", "WINDOW MANAGER WINDOWS (dumpsys window windows)\n", "System Home"},
        {"adb error text", "error: no devices/emulators found\n", "System Home"},
        {"launcher", "mCurrentFocus=Window{1 u0 com.android.launcher3/com.android.launcher3.Launcher}\n",
         "System Home"},
        {"invalid UTF-8", std::string("mCurrentFocus=Window{1 u0 com.tencent.mm/.ui.A}\xff\n"), "System Home"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reply = [&](const Args&) {
            // A runner that cannot start adb is treated like output with no focus line.
            return testCase.output ? FakeRunner::output(*testCase.output) : FakeRunner::notStarted();
        };
        runner.calls.clear();
        EXPECT_EQ(client->currentApp().name, testCase.expected);
        EXPECT_EQ(adbCalls(), (std::vector<Args>{{"shell", "dumpsys", "window"}}));
    }
}

// The screenshot is taken on the phone, pulled, then removed there, three commands in that order.
// The local copy lands in a fresh directory with mode 0700 rather than a fixed path in /tmp, and
// the directory and copy are both gone once the bytes are read.
TEST_F(ADBClientFixture, ADBClientScreenshotPullsIntoAPrivateDirectory) {
    std::string pulledTo;
    mode_t directoryMode = 0;
    reply = [&](const Args& argv) {
        if (has(argv, "pull")) {
            pulledTo = argv[3];
            struct stat info {};
            // The mode is read during the pull because the directory no longer exists when
            // screenshot returns.
            if (stat(platform::parentDirectory(pulledTo).c_str(), &info) == 0) directoryMode = info.st_mode & 0777;
            platform::writeFileAtomic(pulledTo, kPngHeader + "-bytes");
        }
        return FakeRunner::output("");
    };
    EXPECT_EQ(client->screenshot().png, kPngHeader + "-bytes");
    ASSERT_FALSE(pulledTo.empty());
    const std::vector<Args> expected = {
        {"shell", "screencap", "-p", "/sdcard/screenshot.png"},
        {"pull", "/sdcard/screenshot.png", pulledTo},
        {"shell", "rm", "/sdcard/screenshot.png"},
    };
    EXPECT_EQ(adbCalls(), expected);
    EXPECT_NE(pulledTo, "/tmp/screenshot.png");
    EXPECT_TRUE(endsWith(pulledTo, "/screenshot.png"));
    EXPECT_EQ(directoryMode, 0700u) << "only this user can enter the directory adb writes into";
    EXPECT_FALSE(platform::fileExists(platform::parentDirectory(pulledTo)))
        << "the copy and its directory are gone once the capture has been read";

    // A failed pull gives no screenshot.
    reply = [](const Args&) { return FakeRunner::output("adb: error: failed to stat remote object\n"); };
    // This reply writes no file, so screenshot has nothing to read and returns no picture.
    EXPECT_EQ(client->screenshot().png, std::nullopt);
}

// Every command starts with no standard input and a timeout: 30 s for the screencap and the pull,
// 10 s for the rest. ADBDeadlines::all replaces every one of them.
TEST_F(ADBClientFixture, ADBClientEveryCommandHasADeadlineAndNoInput) {
    reply = [](const Args& argv) {
        if (has(argv, "pull")) platform::writeFileAtomic(argv.back(), kPngHeader);
        return FakeRunner::output("");
    };
    // One screenshot, one currentApp, one tap, one typing and one launch make 11 commands. Typing
    // gives five, because the empty settings reply leaves no restore.
    auto commandsAndLimits = [&] {
        runner.calls.clear();
        runner.options.clear();
        client->screenshot();
        client->currentApp();
        client->tap(1, 2);
        client->inputText("x");
        client->launchApp("微信");
        std::vector<std::pair<std::string, std::chrono::milliseconds>> seen;
        for (std::size_t i = 0; i < runner.calls.size(); ++i) {
            EXPECT_EQ(runner.options[i].input, platform::ChildInput::None) << runner.calls[i][1];
            // The command's leading lower-case words: "adb shell input tap".
            std::string name = "adb";
            // Word 0 is the adb path, so up to three words from index 1 are joined while they are
            // all lower-case letters; "adb shell input tap 1 2" stops at "1".
            for (std::size_t w = 1; w < runner.calls[i].size() && w <= 3; ++w) {
                const auto& word = runner.calls[i][w];
                if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                    break;
                name += " " + word;
            }
            // A missing timeout shows as 0 ms and so fails the comparison.
            seen.emplace_back(name, runner.options[i].timeout.value_or(0ms));
        }
        return seen;
    };
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> defaults = {
        {"adb shell screencap", 30s},  {"adb pull", 30s},           {"adb shell rm", 10s},
        {"adb shell dumpsys window", 10s}, {"adb shell input tap", 10s}, {"adb shell settings get", 10s},
        {"adb shell ime set", 10s},        {"adb shell am broadcast", 10s}, {"adb shell am broadcast", 10s},
        {"adb shell am broadcast", 10s},
        {"adb shell monkey", 10s},
    };
    EXPECT_EQ(commandsAndLimits(), defaults);

    client = std::make_unique<ADBClient>(runner, clock, adbFile, "", tapwright::ADBDeadlines::all(3s));
    for (const auto& [name, limit] : commandsAndLimits()) EXPECT_EQ(limit, 3s) << name;
}

// A timeout fails the operation with the command's name and deadline. doubleTap and screenshot
// send nothing after the command that hung. currentApp instead stays done, reports System Home and
// puts the timeout in a notice.
TEST_F(ADBClientFixture, ADBClientCommandThatTimesOutIsNamedAndFailsItsOperation) {
    std::string hangs;  // the shell command (or top-level command) that never answers
    reply = [&](const Args& argv) {
        // Index 0 is the adb path, so argv[1] matches a top-level command such as pull, and
        // argv[2] the word after shell.
        if (argv.size() > 2 && (argv[1] == hangs || argv[2] == hangs)) return FakeRunner::timedOut();
        if (has(argv, "pull")) platform::writeFileAtomic(argv.back(), kPngHeader);
        return FakeRunner::output("");
    };

    hangs = "input";
    const auto wedged = client->doubleTap(1, 2);
    EXPECT_FALSE(wedged.done);
    EXPECT_EQ(wedged.cause, "adb shell input tap timed out after 10 s");
    EXPECT_EQ(adbCalls().size(), 1u) << "the second tap of a wedged phone is not tried";
    hangs = "";
    // A timeout leaves nothing behind: the next tap succeeds with an empty cause.
    const auto afresh = client->tap(1, 2);
    EXPECT_TRUE(afresh.done);
    EXPECT_EQ(afresh.cause, "") << "the next operation starts afresh";

    for (const char* command : {"screencap", "pull"}) {
        SCOPED_TRACE(command);
        hangs = command;
        runner.calls.clear();
        const auto shot = client->screenshot();
        EXPECT_EQ(shot.png, std::nullopt);
        EXPECT_EQ(shot.outcome.cause, std::string(hangs == "pull" ? "adb pull" : "adb shell screencap") +
                                          " timed out after 30 s");
        // With the adb path stripped, "pull" is word 0 of its call and "screencap" word 1, after
        // "shell", so the last call sent must be the one that hung.
        EXPECT_EQ(adbCalls().back()[hangs == "pull" ? 0 : 1], hangs) << "nothing more is asked of a wedged phone";
    }

    hangs = "dumpsys";
    const auto app = client->currentApp();
    EXPECT_EQ(app.name, "System Home");
    EXPECT_TRUE(app.outcome.done) << "a phone that cannot say shows System Home";
    EXPECT_EQ(app.outcome.notices, std::vector<std::string>{"adb shell dumpsys window timed out after 10 s"});

    hangs = "am";
    EXPECT_EQ(client->inputText("x").cause, "adb shell am broadcast timed out after 10 s");

    hangs = "monkey";
    const auto launch = client->launchApp("微信");
    EXPECT_FALSE(launch.done);
    EXPECT_EQ(launch.cause, "adb shell monkey timed out after 10 s");
}

// monkey's "No activities found" line means not installed whether the exit status came through or
// not. The phone shell's own error fails with its text even at status 0, and "Events injected"
// output counts as launched.
TEST_F(ADBClientFixture, ADBClientLaunchFailsWhenMonkeyStartedNothing) {
    struct Case {
        const char* name;
        platform::ProcessResult monkey;
        std::string cause;  // empty: launched
    };
    const std::vector<Case> cases = {
        {"not installed, status passed on",
         FakeRunner::failed("  bash arg: -p\n** No activities found to run, monkey aborted.\n", 252),
         "app not installed: com.tencent.mm"},
        {"not installed, status lost", FakeRunner::output("** No activities found to run, monkey aborted.\n"),
         "app not installed: com.tencent.mm"},
        {"phone's shell refused", FakeRunner::output("/system/bin/sh: monkey: not found\n"),
         "adb shell monkey failed: /system/bin/sh: monkey: not found"},
        {"started", FakeRunner::output("Events injected: 1\n## Network stats: elapsed time=12ms\n"), ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reply = [&](const Args&) { return testCase.monkey; };
        const auto launch = client->launchApp("微信");
        EXPECT_EQ(launch.done, testCase.cause.empty());
        EXPECT_EQ(launch.cause, testCase.cause);
    }
}

// Failure text is cut down to one line. adb's "*" start-up lines and its log prefix are dropped,
// known errors get a hint in brackets, and an unreachable server is named by address. Other text
// follows "adb shell screencap failed: ", or the exit status is given when there is none, and a
// shell error at status 0 still fails. The pulled bytes decide the rest: an empty file fails with
// its own message, and non-PNG bytes or a header cut short or sizeless fail with the byte count. A
// readable PNG succeeds even after screencap failed.
TEST_F(ADBClientFixture, ADBClientFailedScreenshotSaysWhy) {
    const std::string unauthorized =
        "adb: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
        "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n";
    struct Case {
        const char* name;
        std::function<platform::ProcessResult(const Args&)> screencap;
        std::optional<std::string> pulled;  // what the pull leaves; none: the pull fails as adb would
        std::string cause;                  // empty: the picture is taken
    };
    auto says = [](std::string text, int status = 1) {
        return [text, status](const Args&) { return FakeRunner::failed(text, status); };
    };
    auto fine = [](const Args&) { return FakeRunner::output(""); };
    // In the control-character case the escape bytes are removed and the rest is capped at 200
    // characters. "[31mboom[0m " uses 12 of them, which leaves room for 188 of the 300 x's.
    const std::vector<Case> cases = {
        {"no device", says("adb: no devices/emulators found\n"), std::nullopt,
         "adb: no devices/emulators found (connect the phone and turn on USB debugging)"},
        {"older adb's words", says("error: no devices/emulators found\n"), std::nullopt,
         "error: no devices/emulators found (connect the phone and turn on USB debugging)"},
        {"unauthorized", says(unauthorized), std::nullopt,
         "adb: device unauthorized (accept the USB debugging prompt on the phone)"},
        {"offline", says("adb: device offline\n"), std::nullopt, "adb: device offline (reconnect the phone)"},
        {"two phones", says("adb: more than one device/emulator\n"), std::nullopt,
         "adb: more than one device/emulator (choose one with PHONE_AGENT_DEVICE in the config file; adb devices "
         "lists them)"},
        {"serial not attached", says("adb: device 'R58' not found\n"), std::nullopt,
         "adb: device 'R58' not found (compare PHONE_AGENT_DEVICE with the serials adb devices lists)"},
        {"the phone's own error", says("Error: could not take a screenshot\n"), std::nullopt,
         "adb shell screencap failed: Error: could not take a screenshot"},
        {"no words", says(""), std::nullopt, "adb shell screencap failed with exit status 1"},
        {"control characters and length", says("\x1b[31mboom\x1b[0m " + std::string(300, 'x') + "\n"), std::nullopt,
         "adb shell screencap failed: [31mboom[0m " + std::string(188, 'x')},
        {"adb starting its server, then no device",
         says("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
              "adb: no devices/emulators found\n"),
         std::nullopt, "adb: no devices/emulators found (connect the phone and turn on USB debugging)"},
        {"adb starting its server, then the picture",
         says("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n", 0), kPngHeader, ""},
        {"nothing but chatter", says("* daemon started successfully\n"), std::nullopt,
         "adb shell screencap failed with exit status 1"},
        {"a server that cannot be reached",
         says("adb W 12-13 03:22:32 12345 12345 network.cpp:150] failed to connect to '127.0.0.1:5038': Connection "
              "refused\n* cannot start server on remote host\nadb: failed to check server version: cannot connect to "
              "daemon at tcp:127.0.0.1:5038: failed to connect to '127.0.0.1:5038': Connection refused\n"),
         std::nullopt,
         "cannot reach the adb server at 127.0.0.1:5038 (is adb installed and allowed to start its server?)"},
        {"a server that could not start",
         says("* daemon not running; starting now at tcp:5037\nADB server didn't ACK\n* failed to start daemon\n"
              "error: cannot connect to daemon at tcp:5037: Connection refused\n"),
         std::nullopt,
         "cannot reach the adb server at 127.0.0.1:5037 (is adb installed and allowed to start its server?)"},
        {"adb's log line", says("adb E 12-13 03:22:32 12345 12345 usb_libusb.cpp:598] failed to open device: Access "
                                "denied (insufficient permissions)\n"),
         std::nullopt, "adb shell screencap failed: failed to open device: Access denied (insufficient permissions)"},
        {"the phone's shell, over a protocol without exit statuses",
         says("/system/bin/sh: screencap: inaccessible or not found\n", 0), std::nullopt,
         "adb shell screencap failed: /system/bin/sh: screencap: inaccessible or not found"},
        {"pull leaves nothing", fine, "", "The screenshot is empty: the screen may be off, locked, or showing a "
                                          "protected window"},
        {"not a PNG", fine, std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10),
         "The screenshot is not a readable PNG image (10 bytes)"},
        {"header cut short", fine, kPngHeader.substr(0, 16), "The screenshot is not a readable PNG image (16 bytes)"},
        {"no size", fine, kPngHeader.substr(0, 16) + std::string(8, '\0'),
         "The screenshot is not a readable PNG image (24 bytes)"},
        {"an old picture after a failed capture is still a picture", says("Error: busy\n"), kPngHeader, ""},
        {"a picture", fine, kPngHeader + "rest", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reply = [&](const Args& argv) {
            if (has(argv, "screencap")) return testCase.screencap(argv);
            if (has(argv, "pull")) {
                if (!testCase.pulled) return FakeRunner::failed("adb: error: failed to stat remote object\n");
                platform::writeFileAtomic(argv.back(), *testCase.pulled);
            }
            return FakeRunner::output("");
        };
        runner.calls.clear();
        auto picture = client->screenshot();
        EXPECT_EQ(picture.png.has_value(), testCase.cause.empty());
        EXPECT_EQ(picture.outcome.done, testCase.cause.empty());
        EXPECT_EQ(picture.outcome.cause, testCase.cause);
        // The removal runs even when capture or pull failed, so each case makes exactly three
        // calls.
        EXPECT_EQ(adbCalls().size(), 3u) << "capture, pull and removal, as always";
    }

    // A server the setting chose is named as the setting's.
    client->setServer("127.0.0.1", "5038");
    reply = [&](const Args& argv) {
        if (has(argv, "screencap")) {
            return FakeRunner::failed("adb: failed to check server version: cannot connect to daemon at "
                                      "tcp:127.0.0.1:5038: Connection refused\n");
        }
        return FakeRunner::output("");
    };
    EXPECT_EQ(client->screenshot().outcome.cause,
              "cannot reach the adb server at 127.0.0.1:5038, set by PHONE_AGENT_ADB_SERVER (is adb installed and "
              "allowed to start its server?)");

    // The pull that finds nothing names the read; a missing adb names the places searched.
    reply = [](const Args&) { return FakeRunner::output(""); };
    auto unread = client->screenshot();
    EXPECT_EQ(unread.png, std::nullopt);
    EXPECT_EQ(unread.outcome.cause, "The screenshot could not be read: No such file or directory");

    // With only "adb" as its path and a runner that cannot start it, the cause names PATH and then
    // every searched place in order, joined by ", ", followed by install hints.
    ADBClient missing(runner, clock, "adb");
    reply = [](const Args&) { return FakeRunner::notStarted(); };
    auto notFound = missing.screenshot();
    EXPECT_EQ(notFound.png, std::nullopt);
    std::string expected = "adb not found: looked on PATH and at";
    const auto places = tapwright::searchedPlaces();
    for (std::size_t i = 0; i < places.size(); ++i) expected += (i == 0 ? " " : ", ") + places[i];
    expected += " (install it: sudo apt install adb on Debian/Ubuntu, brew install --cask android-platform-tools on macOS)";
    EXPECT_EQ(notFound.outcome.cause, expected);
    // /usr/bin/adb must come directly before /bin/adb in the list.
    EXPECT_NE(expected.find(", /usr/bin/adb, /bin/adb"), std::string::npos);
}

// The one-colour check is handed the PNG bytes. Once it returns true, that screenshot carries the
// notice and the check is never called again on this client, while the outcome stays done.
TEST_F(ADBClientFixture, ADBClientScreenThatShowsNothingIsToldOncePerRun) {
    reply = [](const Args& argv) {
        if (has(argv, "pull")) platform::writeFileAtomic(argv.back(), kPngHeader);
        return FakeRunner::output("");
    };
    std::vector<std::string> checked;
    client->setOneColourCheck([&](std::string_view png) {
        checked.emplace_back(png);
        return true;
    });
    const auto first = client->screenshot();
    const auto second = client->screenshot();
    EXPECT_TRUE(first.png);
    EXPECT_TRUE(second.png);
    EXPECT_EQ(checked, std::vector<std::string>{kPngHeader}) << "once told, no picture is checked again";
    EXPECT_EQ(first.outcome.notices,
              std::vector<std::string>{"The screenshot is all one colour: the screen may be off, locked, or showing a "
                                       "protected window"});
    EXPECT_TRUE(second.outcome.notices.empty());
    EXPECT_TRUE(first.outcome.done);
    EXPECT_EQ(first.outcome.cause, "");
}

// A failing step ends typing with a cause, but once AdbIME is set a later failure still switches
// back, and a failed empty warm-up does no harm. Errors are found in the text as well as the exit
// status, since phones print an unknown input method, an exception or a service failure at status
// 0. The missing-keyboard notice is given once per client, so the second case gets none. A failed
// restore, or an id not of the form package/class, leaves typing done with a notice.
TEST_F(ADBClientFixture, ADBClientTypingFailsWhenAnyStepFails) {
    const std::string latin = "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME";
    const Args query{"shell", "settings", "get", "secure", "default_input_method"};
    const Args toADBKeyboard{"shell", "ime", "set", "com.android.adbkeyboard/.AdbIME"};
    const Args emptyMessage{"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", ""};
    const Args clear{"shell", "am", "broadcast", "-a", "ADB_CLEAR_TEXT"};
    const Args typedX{"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", "eA=="};
    const Args restore{"shell", "ime", "set", latin};
    const std::string unknownIME =
        "Unknown input method com.android.adbkeyboard/.AdbIME cannot be selected for user #0\n";
    const std::string exception =
        "Exception occurred while executing 'broadcast':\njava.lang.SecurityException: Permission Denial: not "
        "allowed to send broadcast ADB_CLEAR_TEXT\n\tat com.android.server.am.ActivityManagerService\n";
    const std::string missingKeyboard =
        "The ADB Keyboard is not installed or not enabled on the phone; check with: adb shell ime list -s";
    const std::string denied = "adb shell am broadcast failed: java.lang.SecurityException: Permission Denial: not "
                               "allowed to send broadcast ADB_CLEAR_TEXT";
    struct Case {
        const char* name;
        std::string ime;  // what the settings query prints
        // Returning nullopt lets the loop's usual replies answer that command.
        std::function<std::optional<platform::ProcessResult>(const Args&)> answer;  // none: the usual answer
        std::vector<Args> calls;
        std::string failure;
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases = {
        {"keyboard missing", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             // The switch to AdbIME is recognised by its last argument.
             if (a.back() == "com.android.adbkeyboard/.AdbIME") return FakeRunner::failed(unknownIME, 255);
             return std::nullopt;
         },
         {query, toADBKeyboard},
         "adb shell ime set failed: Unknown input method com.android.adbkeyboard/.AdbIME cannot be selected for "
         "user #0",
         {missingKeyboard}},
        {"keyboard missing on a phone that exits with 0", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             if (a.back() == "com.android.adbkeyboard/.AdbIME") return FakeRunner::output(unknownIME);
             return std::nullopt;
         },
         {query, toADBKeyboard},
         "adb shell ime set failed: Unknown input method com.android.adbkeyboard/.AdbIME cannot be selected for "
         "user #0",
         {}},  // told once per run, and the case before told it
        {"the query fails", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             if (has(a, "settings")) return FakeRunner::failed("adb: device offline\n");
             return std::nullopt;
         },
         {query}, "adb: device offline (reconnect the phone)", {}},
        {"a clear that fails", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             if (has(a, "ADB_CLEAR_TEXT")) return FakeRunner::failed(exception, 255);
             return std::nullopt;
         },
         {query, toADBKeyboard, emptyMessage, clear, restore}, denied, {}},
        {"a broadcast whose exception comes with exit status 0", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             if (has(a, "ADB_CLEAR_TEXT")) return FakeRunner::output(exception);
             return std::nullopt;
         },
         {query, toADBKeyboard, emptyMessage, clear, restore}, denied, {}},
        {"a warm-up the phone rejects does not keep the text from it", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             // The reply sees raw arguments, so the warm-up is recognised by its quoted empty
             // message ''.
             if (a.back() == "''")
                 return FakeRunner::failed("Exception occurred while executing 'broadcast':\n"
                                           "java.lang.IllegalArgumentException: Argument expected after \"msg\"\n",
                                           255);
             return std::nullopt;
         },
         {query, toADBKeyboard, emptyMessage, clear, typedX, restore}, "", {}},
        {"an adb that refuses the command line", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             if (has(a, "ADB_CLEAR_TEXT")) return FakeRunner::failed("error: shell command too long\n");
             return std::nullopt;
         },
         {query, toADBKeyboard, emptyMessage, clear, restore},
         "adb shell am broadcast failed: error: shell command too long", {}},
        {"a settings service that fails with exit status 0", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             if (has(a, "settings"))
                 return FakeRunner::output("cmd: Failure calling service settings: Failed transaction (2147483646)\n");
             return std::nullopt;
         },
         {query},
         "adb shell settings get failed: cmd: Failure calling service settings: Failed transaction (2147483646)", {}},
        {"hostile input method id", "com.x/.Y; reboot #", nullptr,
         {query, toADBKeyboard, emptyMessage, clear, typedX}, "",
         {"The keyboard was not switched back: the previous input method's id is not of the form package/class"}},
        {"restoring fails", latin,
         [&](const Args& a) -> std::optional<platform::ProcessResult> {
             if (a.back() == latin) return FakeRunner::failed("Unknown input method " + latin + "\n", 255);
             return std::nullopt;
         },
         {query, toADBKeyboard, emptyMessage, clear, typedX, restore}, "",
         {"The keyboard was not switched back: adb shell ime set failed: Unknown input method " + latin}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reply = [&](const Args& argv) {
            // One case passes nullptr, so answer is checked before it is called.
            if (testCase.answer)
                if (auto answer = testCase.answer(argv)) return *answer;
            if (has(argv, "settings")) return FakeRunner::output(testCase.ime + "\n");
            return FakeRunner::output("");
        };
        runner.calls.clear();
        const auto outcome = client->inputText("x");
        EXPECT_EQ(adbCalls(), testCase.calls);
        EXPECT_EQ(outcome.done, testCase.failure.empty());
        EXPECT_EQ(outcome.cause, testCase.failure);
        EXPECT_EQ(outcome.notices, testCase.notices);
    }
}

// Each text, from 20 KiB of one byte down to empty, must arrive byte for byte. The field starts as
// "<before>", so the clear that empties it is checked as well.
TEST_F(ADBClientFixture, ADBClientLongTextArrivesWholeOverTheOldShellProtocol) {
    // adb over the old shell protocol: a command line over 4090 bytes is refused and nothing is sent;
    // the keyboard appends each piece it decodes.
    std::string field;
    reply = [&](const Args& argv) {
        if (joinedCommand(argv).size() > 4090) return FakeRunner::failed("error: shell command too long\n");
        if (has(argv, "settings")) return FakeRunner::output("com.android.adbkeyboard/.AdbIME\n");
        // The reply gets the adb path in front, so it is dropped before re-splitting the words as
        // the phone would.
        const auto words = asThePhoneGetsIt({argv.begin() + 1, argv.end()});
        if (has(words, "ADB_CLEAR_TEXT")) field.clear();
        if (has(words, "ADB_INPUT_B64")) field += fromBase64(words.back());
        return FakeRunner::output("Broadcast completed: result=0\n");
    };
    std::string mixed;  // one, two, three and four bytes a character, so pieces end at every kind
    while (mixed.size() < 150 * 1024) mixed += "a é酸😀 \"'$";
    for (const auto& text : {std::string(20 * 1024, 'x'), mixed, std::string("你好 世界 \"引号\""), std::string()}) {
        SCOPED_TRACE(text.size());
        runner.calls.clear();
        field = "<before>";
        EXPECT_EQ(client->inputText(text).cause, "");
        EXPECT_TRUE(field == text) << "arrived " << field.size() << " of " << text.size() << " bytes";
    }
}

// 2988 bytes of text become 3984 Base64 characters, and each piece is the longest whole-character
// prefix within that. One extra byte spills into a second piece. 2987 + 3 and 2986 + 4 bytes would
// both pass 2988, so the multi-byte character starts the next piece instead of being cut.
TEST_F(ADBClientFixture, ADBClientTextGoesInPiecesOfWholeCharacters) {
    // A piece's Base64 form keeps its command line within what the old shell protocol carries:
    // 2988 bytes of text. Each piece is whole characters, as large as fits.
    reply = [](const Args& argv) {
        return FakeRunner::output(has(argv, "settings") ? "com.android.adbkeyboard/.AdbIME\n" : "");
    };
    const std::string fits(2988, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"empty text is one empty piece", "", {""}},
        {"as much as fits", fits, {fits}},
        {"one byte more", fits + "b", {fits, "b"}},
        {"a three-byte character is not cut", fits.substr(1) + "酸奶", {fits.substr(1), "酸奶"}},
        {"nor a four-byte one", fits.substr(2) + "😀x", {fits.substr(2), "😀x"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        runner.calls.clear();
        EXPECT_TRUE(client->inputText(testCase.text).done);
        std::vector<std::string> pieces;
        bool cleared = false;
        for (const auto& call : adbCalls()) {
            // Only broadcasts after the clear count, which leaves out the empty warm-up message
            // sent before it.
            cleared = cleared || has(call, "ADB_CLEAR_TEXT");
            if (cleared && has(call, "ADB_INPUT_B64")) pieces.push_back(fromBase64(call.back()));
        }
        EXPECT_EQ(pieces, testCase.pieces);
    }
}

// An id that passes is set again as the last call with no notice. One that fails is never sent
// back to the phone and a notice is given instead, while typing still counts as done.
TEST_F(ADBClientFixture, ADBClientKeyboardIsSwitchedBackOnlyToAnInputMethodId) {
    // package/class: letters, digits, ".", "_" and "$" on both sides of the one "/".
    const std::vector<std::pair<std::string, bool>> ids = {
        {"com.android.adbkeyboard/.AdbIME", true},
        {"com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME", true},
        {"com.sohu.inputmethod.sogou/.SogouIME", true},
        {"com.x/.Outer$Inner_2", true},
        {"com.x/.Y; reboot #", false},
        {"com.x/.Y reboot", false},
        {"com.x/$(reboot)", false},
        {"com.x/.Y\nreboot", false},
        {"com.x/.Y/Z", false},
        {"com.x", false},
        {"/.Y", false},
        {"com.x/", false},
    };
    for (const auto& entry : ids) {
        // Named, not bound: clang before 16 cannot capture a structured binding in a lambda.
        const std::string id = entry.first;
        const bool valid = entry.second;
        SCOPED_TRACE(id);
        reply = [&](const Args& argv) { return FakeRunner::output(has(argv, "settings") ? id + "\n" : ""); };
        runner.calls.clear();
        const auto outcome = client->inputText("x");
        EXPECT_TRUE(outcome.done);
        // For a valid id the final call is the restore to it; for an invalid one it is the typed
        // text.
        EXPECT_EQ(adbCalls().back() == (Args{"shell", "ime", "set", id}), valid);
        EXPECT_EQ(outcome.notices.empty(), valid);
    }
}

TEST_F(ADBClientFixture, ADBClientLaunchesOnlyWellFormedPackageNames) {
    // A name that is no package starts nothing and fails the step, so the model hears of it.
    auto launched = [this](const std::string& name, bool valid = true) {
        runner.calls.clear();
        const auto outcome = client->launchApp(name);
        EXPECT_EQ(outcome.done, valid) << name;
        if (!valid) {
            EXPECT_EQ(outcome.cause, "unknown app: " + name);
        }
        return adbCalls();
    };
    auto monkey = [](const std::string& package) {
        return std::vector<Args>{{"shell", "monkey", "-p", package, "-c", "android.intent.category.LAUNCHER", "1"}};
    };
    // Every package the table lists starts by its package name too.
    for (const auto& entry : tapwright::appTable()) {
        const std::string package(entry.package);
        EXPECT_EQ(launched(package), monkey(package));
    }
    // Dot-separated segments of letters, digits and underscores, each starting with a letter, at
    // least two: anything else starts nothing.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"com.example.app", true}, {"me.ele", true},         {"com.Project100Pi.themusicplayer", true},
        {"a.b_c1", true},          {"app", false},           {"", false},
        {".com.x", false},         {"com..x", false},        {"com.x.", false},
        {"com.1x", false},         {"com._x", false},        {"x; rm -rf /sdcard", false},
        {"com.x y", false},        {"com.x;reboot", false},  {"com.x\nreboot", false},
        {"com.例子", false},        {"com.x/.Main", false},   {"$(reboot).x", false},
    };
    // A refused name must run no command at all.
    for (const auto& [name, valid] : cases) EXPECT_EQ(launched(name, valid), valid ? monkey(name) : std::vector<Args>{}) << name;
}

// The duration is the squared distance over 1000, kept between 300 and 400 ms. For example, 600
// squared over 1000 is 360, 300 and 500 give 340000 and so 340, and 633 squared is 400689, which
// caps at 400. A square or coordinate difference that overflows 64 bits gives the 400 ms ceiling
// rather than a wrapped value.
TEST_F(ADBClientFixture, ADBClientSwipeDurationFollowsSquaredDistance) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t x1, y1, x2, y2, expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0, 300},       {0, 0, 547, 0, 300},        {548, 0, 0, 0, 300},  // 300304 / 1000 = 300
        {0, 0, 0, 600, 360},     {0, 600, 0, 0, 360},        {0, 0, 632, 0, 399},
        {0, 0, 633, 0, 400},     {0, 0, 634, 0, 400},        {0, 0, 400, 500, 400},       {0, 0, 300, 500, 340},
        {0, 0, 3037000500, 0, 400},  // the square does not fit 64 bits
        {max, 0, min, 0, 400},   {0, min, 0, max, 400},      {max, max, max, max, 300},
    };
    for (const auto& c : cases) {
        runner.calls.clear();
        client->swipe(c.x1, c.y1, c.x2, c.y2);
        ASSERT_EQ(runner.calls.size(), 1u);
        EXPECT_EQ(runner.calls[0].back(), std::to_string(c.expected))
            << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
    }
}

namespace {

// Sets an environment variable for one test.
class EnvOverride {
public:
    // Saves any current value before overwriting it. name_ keeps the caller's pointer, so the name
    // must outlive the object, as the literals here do.
    EnvOverride(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvOverride() {
        // Restores the saved value, or removes the variable when it was unset before.
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace

// The real process runner against the stand-in phone, found on PATH through `which`.
TEST(ADBClientStandIn, ADBClientDrivesTheStandInPhone) {
    // Links fake_adb.py as adb in a private bin directory put first on PATH, so findADBPath
    // resolves to it. FAKE_ADB_STATE tells the script where to keep the phone's state.
    platform::PrivateTempDir dir("adbclient-standin");
    const auto bin = platform::joinPath(dir.path(), "bin");
    ASSERT_TRUE(platform::createDirectories(bin));
    ASSERT_EQ(symlink(TEST_SUPPORT_DIR "/fake_adb.py", (bin + "/adb").c_str()), 0);
    const auto state = platform::joinPath(dir.path(), "phone");
    // An unset PATH falls back to /usr/bin:/bin behind the new directory.
    EnvOverride path("PATH", bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    EnvOverride phone("FAKE_ADB_STATE", state);

    FakeClock clock;
    // The real process runner runs the script, while sleeps still go to FakeClock.
    auto& runner = platform::systemProcessRunner();
    ADBClient client(runner, clock, tapwright::findADBPath(runner));
    EXPECT_EQ(client.adbPath(), bin + "/adb");

    auto png = client.screenshot().png;
    ASSERT_TRUE(png.has_value());
    ASSERT_GE(png->size(), 24u);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    // Bytes 16 to 23 of a PNG are the header's width and height as big-endian 32-bit numbers.
    EXPECT_EQ(png->substr(16, 8), std::string("\0\0\x04\x38\0\0\x09\x60", 8)) << "1080 x 2400";

    EXPECT_EQ(client.currentApp().name, "System Home");
    // Launching by a table name changes the script's foreground app, which the next currentApp
    // reports.
    client.launchApp("设置");
    EXPECT_EQ(client.currentApp().name, "AndroidSystemSettings");
    client.inputText("你好, \"world\"");
    // The typed text and the input method are read back from the script's state file: the text
    // lands in its field, and the keyboard ends on the earlier one.
    auto saved = platform::readFile(state + "/state.json");
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("\"field\": \"你好, \\\"world\\\"\""), std::string::npos) << *saved;
    EXPECT_NE(saved->find("\"ime\": \"com.google.android.inputmethod.latin/"), std::string::npos)
        << "the keyboard is switched back";

    // Replacing the state file with one flag makes the next screencap fail, which leaves no
    // picture.
    platform::writeFileAtomic(state + "/state.json", "{\"fail_screencap\": true}");
    EXPECT_EQ(client.screenshot().png, std::nullopt);
}

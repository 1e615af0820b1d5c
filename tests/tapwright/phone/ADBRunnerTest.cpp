/*
 * Tests how ADBRunner turns a caller's words into the argument list it hands a process runner, how
 * it names a failed or timed-out command, and how findADBPath picks the adb executable. Each test
 * drives a FakeRunner that records every argv and answers with a scripted ProcessResult. Shell
 * arguments are checked by joining and re-splitting them the way adb and the phone's shell do, so
 * any word the runner left unquoted makes the test fail. The search test points HOME at a scratch
 * directory, so the per-user locations it tries resolve to files the test creates and removes.
 */
#include "tapwright/phone/ADBRunner.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tapwright/phone/ADBFakes.h"

using namespace std::chrono_literals;
using namespace adbtest;
using tapwright::ADBRunner;

// The awkward words cover an empty word, both quote kinds, every character a shell acts on,
// non-ASCII text, a tab, a line break, a lone backslash and words that look like options or
// assignments; any one reaching the phone unquoted makes shellSplit add a failure.
TEST(ADBRunnerWords, ADBRunnerShellArgumentsArriveAsTheWordsTheyWere) {
    FakeRunner runner;
    ADBRunner adb(runner, "/opt/adb");
    // Whatever a caller passes arrives as the same words; nothing before "shell" is touched.
    const Args awkward = {"shell", "echo", "", "a b", "it's", "'", "$(reboot); `id` | x & y > z < w", "*", "~", "#c",
                          "{a,b}", "!", "你好", "tab\there", "new\nline", "\\", "\"q\"", "-n", "a=b"};
    adb.run(awkward);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].front(), "/opt/adb");
    // The executable is dropped first, because asThePhoneGetsIt expects adb's own arguments,
    // starting at "shell" or at "-s".
    EXPECT_EQ(asThePhoneGetsIt({runner.calls[0].begin() + 1, runner.calls[0].end()}), awkward);
    runner.calls.clear();
    adb.run({"pull", "/sdcard/a b.png", "/tmp/x y"});
    EXPECT_EQ(runner.calls, (std::vector<Args>{{"/opt/adb", "pull", "/sdcard/a b.png", "/tmp/x y"}}))
        << "pull takes paths as they are";
}

TEST(ADBRunnerExecutable, ADBRunnerChoosesTheExecutableAndKeepsOnlyText) {
    FakeRunner runner;
    // "\xc3" opens a two-byte UTF-8 sequence and "(" cannot continue it, so this answer is not
    // valid UTF-8.
    runner.respond = [](const Args& argv) { return FakeRunner::output(argv.back() == "bad" ? "\xc3(" : "fine"); };
    ADBRunner adb(runner, "/opt/adb", "SERIAL9");
    adb.setServer("farm.example", "5037");
    EXPECT_EQ(adb.run({"devices"}).output, "fine");
    // A first word naming another program is run as it stands, without the adb path or options in
    // front, as the second expected list shows.
    EXPECT_EQ(adb.run({"/bin/echo", "x"}).output, "fine");
    EXPECT_EQ(adb.run({"bad"}).output, std::nullopt) << "output that is not UTF-8 is no text";
    const std::vector<Args> expected = {
        {"/opt/adb", "-H", "farm.example", "-P", "5037", "-s", "SERIAL9", "devices"},
        {"/bin/echo", "x"},  // another program gets neither server nor serial
        {"/opt/adb", "-H", "farm.example", "-P", "5037", "-s", "SERIAL9", "bad"},
    };
    EXPECT_EQ(runner.calls, expected);
    // commandLine names the program as adb rather than by its path, but keeps the server and
    // serial options.
    EXPECT_EQ(adb.commandLine(), "adb -H farm.example -P 5037 -s SERIAL9");

    runner.respond = [](const Args&) { return FakeRunner::notStarted(); };
    const auto notStarted = adb.run({"devices"});
    EXPECT_EQ(notStarted.output, std::nullopt);
    EXPECT_TRUE(notStarted.stopped);
    // A process that never started counts as stopped with no text, and describe puts the adb path
    // before the runner's start error.
    EXPECT_EQ(adb.describe({"devices"}, notStarted), "adb could not be started: /opt/adb: No such file or directory");
}

TEST(ADBRunnerNames, ADBRunnerNamesTheCommandButNeverItsData) {
    // A command that ran out of time is named by its leading words: never coordinates or text.
    FakeRunner runner;
    // Every call times out, and FakeRunner copies the timeout from each call's run options into
    // timeLimit, so the seconds in each message show the limit ADBRunner chose: 30 s for screencap
    // and pull, 10 s for the rest, including an empty list.
    runner.respond = [](const Args&) { return FakeRunner::timedOut(); };
    ADBRunner adb(runner, "/opt/adb");
    const std::vector<std::pair<Args, std::string>> names = {
        {{"shell", "screencap", "-p", "/sdcard/screenshot.png"}, "adb shell screencap timed out after 30 s"},
        {{"pull", "/sdcard/screenshot.png", "/tmp/x"}, "adb pull timed out after 30 s"},
        {{"shell", "input", "tap", "1", "2"}, "adb shell input tap timed out after 10 s"},
        {{"shell", "am", "broadcast", "-a", "ADB_INPUT_B64", "--es", "msg", "c2VjcmV0"},
         "adb shell am broadcast timed out after 10 s"},
        {{"shell", "ime", "set", "com.x/.Y"}, "adb shell ime set timed out after 10 s"},
        {{"shell", "monkey", "-p", "com.x"}, "adb shell monkey timed out after 10 s"},
        {{"devices"}, "adb devices timed out after 10 s"},
        {{}, "adb timed out after 10 s"},
    };
    for (const auto& [args, line] : names) EXPECT_EQ(adb.describe(args, adb.run(args)), line);
}

namespace {

// Points HOME at a scratch directory for one test.
class HomeOverride {
public:
    explicit HomeOverride(const std::string& home) {
        // Keeps the HOME in force before the test, if there is one, so the destructor can put it
        // back.
        if (const char* old = std::getenv("HOME")) saved_ = old;
        setenv("HOME", home.c_str(), 1);
    }
    ~HomeOverride() {
        // With no HOME before the test it is unset again, so later tests see the environment as
        // they left it.
        if (saved_) setenv("HOME", saved_->c_str(), 1);
        else unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace

TEST(ADBRunnerFind, ADBRunnerFindsAdbInOrder) {
    platform::PrivateTempDir home("adbrunner-home");
    HomeOverride override(home.path());
    const auto basketeerAdb = home.path() + "/.basketeer/platform-tools/adb";
    const auto sdkAdb = home.path() + "/Library/Android/sdk/platform-tools/adb";
    // Empty files are enough: these paths only have to exist to be chosen.
    for (const auto& path : {basketeerAdb, sdkAdb}) {
        ASSERT_TRUE(platform::createDirectories(platform::parentDirectory(path)));
        ASSERT_TRUE(platform::appendToFile(path, ""));
    }
    FakeRunner runner;
    // Whatever which answers, each lookup must ask /usr/bin/which exactly once and nothing else.
    auto adbFrom = [&](std::function<platform::ProcessResult(const Args&)> which) {
        runner.calls.clear();
        runner.respond = std::move(which);
        const auto found = tapwright::findADBPath(runner);
        EXPECT_EQ(runner.calls, (std::vector<Args>{{"/usr/bin/which", "adb"}}));
        return found;
    };
    auto prints = [](std::string text) { return [text](const Args&) { return FakeRunner::output(text); }; };

    // The padded, newline-ended answer is trimmed before its path is checked.
    EXPECT_EQ(adbFrom(prints(" " + sdkAdb + "\n")), sdkAdb) << "which first, trimmed";
    // When which names no existing file, the per-user location under HOME comes first.
    EXPECT_EQ(adbFrom(prints("/nonexistent/adb\n")), basketeerAdb);
    EXPECT_EQ(adbFrom(prints("")), basketeerAdb);
    EXPECT_EQ(adbFrom(prints(sdkAdb + "\xff\n")), basketeerAdb) << "output that is not UTF-8 names nothing";
    EXPECT_EQ(adbFrom([](const Args&) { return FakeRunner::notStarted(); }), basketeerAdb);
    // With that file gone, the SDK location under HOME is next.
    platform::removeFile(basketeerAdb);
    EXPECT_EQ(adbFrom(prints("")), sdkAdb);
    platform::removeFile(sdkAdb);

    // With both user files removed the result depends on the machine, so the expected path is the
    // first fixed location present, or the bare name "adb" when none is.
    std::string expected = "adb";
    for (const char* path : {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb", "/bin/adb"}) {
        if (platform::fileExists(path)) {
            expected = path;
            break;
        }
    }
    EXPECT_EQ(adbFrom(prints("")), expected);
}


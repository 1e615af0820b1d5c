/*
 * Tests how ActionExecutor turns a parsed ActionResult into operations on a phone, prompts on a
 * console and lines read from input. RecordingPhone logs each operation as one line and answers
 * every call with the same configurable failure and notices, so a test can compare the exact calls
 * made and see what the executor passes on. ScriptedInput plays back queued lines and records the
 * size limit of each read. Coordinates arrive on a 0 to 999 grid and are scaled to the screen's
 * pixels, which most expected tap lines show. Questions go to the console and input unless
 * askThrough sets callbacks, after which neither is used.
 */
#include "tapwright/phone/ActionExecutor.h"

#include <deque>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Files.h"

using tapwright::ActionExecutor;
using tapwright::ActionResult;
using tapwright::Point;

namespace {

// Records what the executor asks of the phone, one line per operation.
class RecordingPhone : public tapwright::Phone {
public:
    // One line per operation in call order, such as "tap 540 600"; screenshot and currentApp add
    // none.
    std::vector<std::string> calls;

    tapwright::Screenshot screenshot() override { return {std::nullopt, outcome()}; }
    tapwright::AppOnScreen currentApp() override { return {"System Home", {}}; }
    tapwright::PhoneOutcome tap(std::int64_t x, std::int64_t y) override { return add("tap", x, y); }
    tapwright::PhoneOutcome doubleTap(std::int64_t x, std::int64_t y) override { return add("doubleTap", x, y); }
    tapwright::PhoneOutcome longPress(std::int64_t x, std::int64_t y) override { return add("longPress", x, y); }
    tapwright::PhoneOutcome swipe(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) override {
        return add("swipe " + std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " +
                   std::to_string(y2));
    }
    tapwright::PhoneOutcome pressBack() override { return add("back"); }
    tapwright::PhoneOutcome pressHome() override { return add("home"); }
    tapwright::PhoneOutcome inputText(const std::string& text) override { return add("input " + text); }
    tapwright::PhoneOutcome launchApp(const std::string& name) override { return add("launch " + name); }
    tapwright::PhoneOutcome wait(std::uint32_t seconds) override { return add("wait " + std::to_string(seconds)); }

    std::string failure;                // what every operation reports as its cause; empty: they go through
    std::vector<std::string> notices;  // what every operation has to tell

private:
    // Every operation answers alike: success unless failure is set, and always with the current
    // notices.
    tapwright::PhoneOutcome outcome() const {
        auto outcome = failure.empty() ? tapwright::PhoneOutcome{} : tapwright::PhoneOutcome::failed(failure);
        outcome.notices = notices;
        return outcome;
    }
    tapwright::PhoneOutcome add(std::string call) {
        calls.push_back(std::move(call));
        return outcome();
    }
    tapwright::PhoneOutcome add(const char* what, std::int64_t x, std::int64_t y) {
        return add(std::string(what) + " " + std::to_string(x) + " " + std::to_string(y));
    }
};

class ScriptedInput : public platform::LineReader {
public:
    // A queued nullopt stands for end of input, and so does an empty queue.
    std::deque<std::optional<std::string>> lines;  // none: end of input
    // The maxChars of every read, in order, so tests can check how much of a line the executor
    // asks for.
    std::vector<std::size_t> requested;
    std::optional<std::string> readLine(std::size_t maxChars) override {
        requested.push_back(maxChars);
        if (lines.empty()) return std::nullopt;
        auto line = lines.front();
        lines.pop_front();
        return line;
    }
};

// Builds a "do" action with the given name and nothing else set, so each test adds only the fields
// it needs.
ActionResult act(std::string name) {
    ActionResult result;
    result.actionType = "do";
    result.action = std::move(name);
    return result;
}

ActionResult at(std::string name, Point element) {
    auto result = act(std::move(name));
    result.element = element;
    return result;
}

ActionResult swipeFrom(std::string name, std::optional<Point> start, std::optional<Point> end) {
    auto result = act(std::move(name));
    result.start = start;
    result.end = end;
    return result;
}

class ActionExecutorFixture : public ::testing::Test {
protected:
    // executor keeps references to the three members above; they are declared before it and so are
    // built first.
    ActionExecutorFixture() : executor(phone, input, console) {}

    RecordingPhone phone;
    ScriptedInput input;
    std::ostringstream console;
    ActionExecutor executor;
};

// Large enough that scaling it by any screen side above 1 cannot fit in 64 bits.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

}  // namespace

TEST_F(ActionExecutorFixture, ActionExecutorDispatchesEachAction) {
    struct Case {
        const char* name;
        ActionResult action;
        bool result;
        std::string message;
        std::vector<std::string> calls;
        std::int64_t width = 1080, height = 2400;
    };
    auto launch = act("Launch");
    launch.app = "微信";
    auto type = act("Type");
    type.text = "你好 world";
    auto typeName = act("Type_Name");
    typeName.text = "张三";
    auto swipeWithDuration = swipeFrom("Swipe", Point{500, 800}, Point{500, 200});
    swipeWithDuration.duration = "5 seconds";
    ActionResult noAction;
    noAction.actionType = "do";

    // Pixels are coordinate times side divided by 1000, truncated: 999 on 1080 x 2400 gives
    // 1078.92 and 2397.6, so "tap 1078 2397"; 333 and 667 give 359 and 1600; -10 gives -10 and
    // 1000 gives 2400, neither clamped. The swipe's duration adds no wait call, and Call_API
    // succeeds without asking the phone.
    const std::vector<Case> cases = {
        {"tap far corner", at("Tap", {999, 999}), true, "", {"tap 1078 2397"}},
        {"tap origin", at("Tap", {0, 0}), true, "", {"tap 0 0"}},
        {"tap truncates", at("Tap", {333, 667}), true, "", {"tap 359 1600"}},
        {"tap middle", at("Tap", {500, 250}), true, "", {"tap 540 600"}},
        {"tap unclamped", at("Tap", {-10, 1000}), true, "", {"tap -10 2400"}},
        {"tap without element", act("Tap"), false, "No element coordinates", {}},
        {"double tap", at("Double Tap", {500, 500}), true, "", {"doubleTap 540 1200"}},
        {"double tap without element", act("Double Tap"), false, "No element coordinates", {}},
        {"long press", at("Long Press", {100, 900}), true, "", {"longPress 108 2160"}},
        {"long press without element", act("Long Press"), false, "No element coordinates", {}},
        {"swipe", swipeWithDuration, true, "", {"swipe 540 1920 540 480"}},
        {"swipe without end", swipeFrom("Swipe", Point{1, 1}, std::nullopt), false, "Missing swipe coordinates", {}},
        {"swipe without start", swipeFrom("Swipe", std::nullopt, Point{1, 1}), false, "Missing swipe coordinates", {}},
        {"launch", launch, true, "", {"launch 微信"}},
        {"launch without app", act("Launch"), false, "No app specified", {}},
        {"type", type, true, "", {"input 你好 world"}},
        {"type name", typeName, true, "", {"input 张三"}},
        {"type without text", act("Type"), false, "No text specified", {}},
        {"type name without text", act("Type_Name"), false, "No text specified", {}},
        {"back", act("Back"), true, "", {"back"}},
        {"home", act("Home"), true, "", {"home"}},
        {"call api", act("Call_API"), true, "", {}},
        {"unknown name", act("Note"), false, "Unknown action: Note", {}},
        {"names are case-sensitive", at("tap", {1, 1}), false, "Unknown action: tap", {}},
        {"no action", noAction, false, "No action specified", {}},
        {"pixel beyond 64 bits", at("Tap", {kMax, 0}), false, "Coordinates out of range", {}},
        {"negative pixel beyond 64 bits", at("Long Press", {0, -kMax}), false, "Coordinates out of range", {}, 1080,
         kMax},
        {"swipe end beyond 64 bits", swipeFrom("Swipe", Point{0, 0}, Point{0, kMax}), false,
         "Coordinates out of range", {}, 1080, 2000},
        {"large pixel that fits", at("Tap", {4000000000000, 0}), true, "", {"tap 4000000000000 0"}, 1000, 1000},
        {"zero-sized screen", at("Tap", {500, 500}), true, "", {"tap 0 0"}, 0, 0},
    };
    // The width and height default to 1080 x 2400; only the range cases and the zero-sized screen
    // set their own.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        phone.calls.clear();
        // Where scaling overflows, as kMax times 1080 does, the action fails and the phone is
        // never asked; 4000000000000 on a side of 1000 fits and comes out unchanged.
        const auto outcome = executor.execute(testCase.action, testCase.width, testCase.height);
        EXPECT_EQ(outcome.succeeded, testCase.result);
        EXPECT_EQ(outcome.message, testCase.message);
        EXPECT_EQ(phone.calls, testCase.calls);
    }
    // None of these actions carries a message, so nothing is printed and input is never read.
    EXPECT_EQ(console.str(), "");
    EXPECT_TRUE(input.requested.empty());
}

TEST_F(ActionExecutorFixture, ActionExecutorFailsAnActionThePhoneDidNotCarryOut) {
    auto launch = act("Launch");
    launch.app = "微信";
    auto type = act("Type");
    type.text = "酸奶";
    const std::vector<ActionResult> actions = {
        at("Tap", {500, 500}), at("Double Tap", {1, 1}), at("Long Press", {1, 1}),
        swipeFrom("Swipe", Point{1, 1}, Point{2, 2}), act("Back"), act("Home"), launch, type,
    };
    // The failure text is taken over word for word as the action's message, whatever operation it
    // came from.
    phone.failure = "adb shell input tap timed out after 10 s";
    for (const auto& action : actions) {
        SCOPED_TRACE(*action.action);
        phone.calls.clear();
        const auto outcome = executor.execute(action, 1080, 2400);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.message, phone.failure);
        // A failed operation is not retried.
        EXPECT_EQ(phone.calls.size(), 1u) << "the phone was asked once";
    }
    phone.failure.clear();
    // Clearing the failure shows the same actions succeed, so the failures above came only from
    // the phone's answer.
    for (const auto& action : actions) EXPECT_TRUE(executor.execute(action, 1080, 2400).succeeded) << *action.action;
    EXPECT_EQ(console.str(), "");
}

TEST_F(ActionExecutorFixture, ActionExecutorPassesOnWhatThePhoneHadToTell) {
    auto type = act("Type");
    type.text = "酸奶";
    // Notices travel with the outcome whether the operation succeeded or failed.
    phone.notices = {"The ADB Keyboard is not installed", "The keyboard was not switched back"};
    for (const char* failure : {"", "adb shell ime set failed"}) {
        SCOPED_TRACE(failure);
        phone.failure = failure;
        const auto outcome = executor.execute(type, 1080, 2400);
        EXPECT_EQ(outcome.succeeded, phone.failure.empty());
        EXPECT_EQ(outcome.message, phone.failure);
        EXPECT_EQ(outcome.notices, phone.notices) << "in the order the phone told them";
    }
    // Take_over meets end of input here, goes ahead and calls no phone operation, so there is
    // nothing to pass on.
    EXPECT_TRUE(executor.execute(act("Take_over"), 1080, 2400).notices.empty()) << "nothing asked of the phone";
}

TEST_F(ActionExecutorFixture, ActionExecutorFinishTouchesNothing) {
    ActionResult finish;
    finish.actionType = "finish";
    finish.action = "finish";
    finish.isFinish = true;
    finish.message = "Done";
    auto outcome = executor.execute(finish, 1080, 2400);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.message, "Done");
    // With no message the default text is used; with the action name also gone the finish still
    // succeeds.
    finish.message.reset();
    finish.action.reset();
    outcome = executor.execute(finish, 1080, 2400);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.message, "Task completed");
    EXPECT_TRUE(phone.calls.empty());
}

TEST_F(ActionExecutorFixture, ActionExecutorSensitiveTapAsksFirst) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        bool taps;
    };
    // Only a lone y or Y, spaces and line break aside, lets the tap go ahead; yes, n and an empty
    // line cancel. At end of input there is nobody to ask, so the tap is made.
    const std::vector<Case> cases = {
        {"y", "y\n", true},          {"Y between spaces", " Y \n", true}, {"no line break", "y", true},
        {"yes", "yes\n", false},     {"n", "n\n", false},                {"empty line", "\n", false},
        {"end of input", std::nullopt, true},
    };
    auto tap = at("Tap", {500, 250});
    // A Tap that carries a message counts as sensitive, and the message is shown in the prompt.
    tap.message = "支付订单";
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        phone.calls.clear();
        console.str("");
        input.requested.clear();
        input.lines = {testCase.answer};
        const auto outcome = executor.execute(tap, 1080, 2400);
        EXPECT_EQ(outcome.succeeded, testCase.taps);
        EXPECT_EQ(outcome.message, testCase.taps ? "" : "User cancelled");
        EXPECT_EQ(phone.calls, testCase.taps ? std::vector<std::string>{"tap 540 600"} : std::vector<std::string>{});
        // Nobody can answer at the end of input: the tap goes ahead, and says so.
        const std::string closed =
            testCase.answer ? ""
                            : "\nStandard input is closed: the sensitive operation goes ahead without confirmation\n";
        EXPECT_EQ(console.str(), "Sensitive operation: 支付订单\nConfirm? (Y/N): " + closed);
        // Each confirmation reads once, at most 9 characters.
        EXPECT_EQ(input.requested, std::vector<std::size_t>{9});
    }
}

TEST_F(ActionExecutorFixture, ActionExecutorWaitReadsTheLeadingNumber) {
    struct Case {
        std::optional<std::string> duration;
        std::string expected;
        std::string console = "";
    };
    // Only a run of digits, optionally after +, followed by a space or the end counts: "2.5",
    // "2s", "- seconds" and a leading space give 1 second, as do 0, negatives, text, empty and
    // absent. Above the limit of 60 the wait is cut and a line says so; digits beyond 64 bits give
    // 1 second with no line.
    const std::vector<Case> cases = {
        {"3 seconds", "wait 3"},
        {"3", "wait 3"},
        {"+4 seconds", "wait 4"},
        {"1 seconds", "wait 1"},
        {"0 seconds", "wait 1"},
        {"-2 seconds", "wait 1"},
        {"abc", "wait 1"},
        {"2.5 seconds", "wait 1"},
        {"2s", "wait 1"},
        {"- seconds", "wait 1"},
        {" 3 seconds", "wait 1"},
        {"", "wait 1"},
        {std::nullopt, "wait 1"},
        {"60 seconds", "wait 60"},
        {"61 seconds", "wait 60", "Wait shortened from 61 to 60 seconds\n"},
        {"4294967295 seconds", "wait 60", "Wait shortened from 4294967295 to 60 seconds\n"},
        {"9223372036854775807", "wait 60", "Wait shortened from 9223372036854775807 to 60 seconds\n"},
        {"99999999999999999999999 seconds", "wait 1"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.duration.value_or("(absent)"));
        phone.calls.clear();
        console.str("");
        auto wait = act("Wait");
        wait.duration = testCase.duration;
        EXPECT_TRUE(executor.execute(wait, 1080, 2400).succeeded);
        EXPECT_EQ(phone.calls, std::vector<std::string>{testCase.expected});
        EXPECT_EQ(console.str(), testCase.console);
    }

    // The fifth argument raises the wait limit to the largest 32-bit value; nullopt for the record
    // path leaves records unwritten.
    ActionExecutor patient(phone, input, console, std::nullopt, 4294967295u);
    phone.calls.clear();
    auto longest = act("Wait");
    longest.duration = "4294967295 seconds";
    EXPECT_TRUE(patient.execute(longest, 1080, 2400).succeeded);
    EXPECT_EQ(phone.calls, std::vector<std::string>{"wait 4294967295"});
}

TEST_F(ActionExecutorFixture, ActionExecutorTakeOverAndInteractWaitForALine) {
    auto takeover = act("Take_over");
    takeover.message = "请登录";
    // Any line at all continues; what it says is ignored.
    input.lines = {"anything at all\n"};
    EXPECT_TRUE(executor.execute(takeover, 1080, 2400).succeeded);
    EXPECT_EQ(console.str(), "请登录\nPress Enter after completing manual operation...\n");

    console.str("");
    // Without a message the default request is printed, and end of input continues just as a line
    // would.
    EXPECT_TRUE(executor.execute(act("Take_over"), 1080, 2400).succeeded);  // end of input
    EXPECT_EQ(console.str(), "User intervention required\nPress Enter after completing manual operation...\n");

    console.str("");
    auto interact = act("Interact");
    // Interact prints fixed text and never shows its own message.
    interact.message = "not shown";
    input.lines = {"\n"};
    EXPECT_TRUE(executor.execute(interact, 1080, 2400).succeeded);
    EXPECT_EQ(console.str(), "User interaction required. Press Enter to continue...\n");

    // Take_over and Interact read with the same 9-character limit as a confirmation.
    EXPECT_EQ(input.requested, (std::vector<std::size_t>{9, 9, 9}));
    EXPECT_TRUE(phone.calls.empty());
}

TEST_F(ActionExecutorFixture, ActionExecutorRecordsAppendToTheFile) {
    platform::PrivateTempDir dir("executor-test");
    const auto path = platform::joinPath(dir.path(), "record.txt");
    ActionExecutor recording(phone, input, console, path);

    // Builds a record action; a nullopt message writes an empty line.
    auto record = [](std::optional<std::string> message, const char* name = "Record") {
        auto action = act(name);
        action.message = std::move(message);
        return action;
    };
    EXPECT_TRUE(recording.execute(record("A"), 1080, 2400).succeeded);
    // Each record is appended with a trailing line break, and a message's own line breaks are
    // kept.
    EXPECT_TRUE(recording.execute(record("B\nsecond line"), 1080, 2400).succeeded);
    EXPECT_EQ(platform::readFile(path), "A\nB\nsecond line\n");

    platform::removeFile(path);
    EXPECT_TRUE(recording.execute(record(std::nullopt), 1080, 2400).succeeded);
    EXPECT_EQ(platform::readFile(path), "\n") << "a deleted record file is created again";

    auto missingEnd = record("C", "RecordAndSwipe");
    missingEnd.start = Point{500, 800};
    // The record is written before the swipe coordinates are checked, so "C" reaches the file
    // though the action fails without touching the phone.
    const auto outcome = recording.execute(missingEnd, 1080, 2400);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.message, "Missing swipe coordinates");
    EXPECT_TRUE(phone.calls.empty());

    auto both = record("D", "RecordAndSwipe");
    both.start = Point{500, 800};
    both.end = Point{500, 200};
    EXPECT_TRUE(recording.execute(both, 1080, 2400).succeeded);
    EXPECT_EQ(phone.calls, std::vector<std::string>{"swipe 540 1920 540 480"});

    // Only records made after the file was removed remain, each on its own line.
    EXPECT_EQ(platform::readFile(path), "\nC\nD\n");
}

TEST_F(ActionExecutorFixture, ActionExecutorRecordWithoutUsableFileStillSucceeds) {
    auto action = act("Record");
    action.message = "text";
    EXPECT_TRUE(executor.execute(action, 1080, 2400).succeeded);
    // Without a record path, or with one whose directory does not exist, a record still succeeds;
    // the unwritable path is not created.
    ActionExecutor unwritable(phone, input, console, "/nonexistent-directory/record.txt");
    EXPECT_TRUE(unwritable.execute(action, 1080, 2400).succeeded);
    EXPECT_FALSE(platform::fileExists("/nonexistent-directory/record.txt"));
}

// A program whose standard input is no terminal (the MCP server) asks someone else: the terminal is
// never read, a refusal is never taken as consent, and a refused manual step fails with its reason.
TEST_F(ActionExecutorFixture, QuestionsGoToThePersonSetInsteadOfTheTerminal) {
    std::vector<std::string> asked;
    bool consent = false;
    executor.askThrough({.confirm =
                             [&](const std::string& question) {
                                 asked.push_back("confirm " + question);
                                 return consent;
                             },
                         .takeOver =
                             [&](const std::string& request, std::string& refusal) {
                                 asked.push_back("take over " + request);
                                 // The refusal text set here becomes the failed action's message.
                                 refusal = "nobody to ask";
                                 return consent;
                             }});
    auto pay = at("Tap", {500, 500});
    pay.message = "支付";
    auto takeOver = act("Take_over");
    takeOver.message = "登录";

    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        consent = answer;
        phone.calls.clear();
        asked.clear();
        const auto tapped = executor.execute(pay, 1080, 2400);
        EXPECT_EQ(tapped.succeeded, answer);
        EXPECT_EQ(tapped.message, answer ? "" : "User cancelled");
        // On consent the tap at 500, 500 goes ahead as 540, 1200 on 1080 x 2400; on refusal the
        // message is "User cancelled" and no tap is made.
        EXPECT_EQ(phone.calls, answer ? std::vector<std::string>{"tap 540 1200"} : std::vector<std::string>{});
        const auto tookOver = executor.execute(takeOver, 1080, 2400);
        EXPECT_EQ(tookOver.succeeded, answer);
        EXPECT_EQ(tookOver.message, answer ? "" : "nobody to ask");
        // Interact also goes through takeOver, asking with the fixed request text, and succeeds
        // only with consent.
        const auto interacted = executor.execute(act("Interact"), 1080, 2400);
        EXPECT_EQ(interacted.succeeded, answer);
        EXPECT_EQ(asked, (std::vector<std::string>{"confirm 支付", "take over 登录",
                                                   "take over User interaction required"}));
    }
    // With callbacks set, the input is never read and nothing is printed, whatever the answer.
    EXPECT_TRUE(input.requested.empty());
    EXPECT_EQ(console.str(), "");
}

/*
 * Drives the tapwright Agent's step loop with fakes for the phone, the action executor, the chat
 * model, the reply parser, the interrupt flag, the trace and the clock. The tests check what the
 * agent sends to the model, what it prints, what it commits to the conversation and what it
 * reports to the trace. Each step captures a screenshot, sends the conversation so far plus the
 * new screen, parses the reply and executes the last parsed action. Only a successful action that
 * is not a finish is committed, so failed steps leave the next request built on the last commit.
 * Further tests cover the prompt and description builders. The phone object is shared with the
 * executor, so phone notices arrive with whichever operation comes next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "tapwright/agent/ActionText.h"
#include "tapwright/agent/Agent.h"
#include "tapwright/agent/Conversation.h"
#include "tapwright/agent/Prompts.h"
#include "tapwright/chat/ChatModel.h"
#include "tapwright/config/Config.h"
#include "tapwright/phone/ActionExecutor.h"
#include "tapwright/phone/Phone.h"
#include "tapwright/trace/RunTrace.h"

namespace {

using nlohmann::json;
using tapwright::ActionResult;
using tapwright::Agent;
using tapwright::ChatResult;
using tapwright::Point;
using ParsedReply = tapwright::ActionParser::ParsedReply;

// A fixed PNG screenshot. Request image data and the trace's copies are compared byte for byte
// against it.
const std::string kPng("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02"
                       "\x08\x02\x00\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63\x60\xc0\x04"
                       "\x00\x00\x14\x00\x01\x7d\xfe\x1e\xee\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                       68);

// Always reports end of input, so anything in the executor that asks the user gets no answer.
class NoInput : public platform::LineReader {
public:
    std::optional<std::string> readLine(std::size_t) override { return std::nullopt; }
};

// Shows the same screen in the same app; the agent itself touches nothing else.
class FakePhone : public tapwright::Phone {
public:
    // The counter is incremented first, so failScreenshotAt and noticesAtScreenshot count captures
    // from 1. onScreenshot runs while the capture is in progress, which lets a test advance the
    // clock or raise the interrupt there. Pending notices are moved into this outcome and cleared.
    tapwright::Screenshot screenshot() override {
        ++screenshots;
        if (auto it = noticesAtScreenshot.find(screenshots); it != noticesAtScreenshot.end())
            notices.insert(notices.end(), it->second.begin(), it->second.end());
        if (onScreenshot) onScreenshot();
        tapwright::Screenshot shot{kPng, {}};
        // A failed capture carries no image, and its outcome holds the failure text.
        if (failScreenshotAt == screenshots) shot = {std::nullopt, tapwright::PhoneOutcome::failed(failure)};
        shot.outcome.notices = std::exchange(notices, {});
        return shot;
    }
    tapwright::AppOnScreen currentApp() override { return {"设置", {}}; }
    tapwright::PhoneOutcome tap(std::int64_t, std::int64_t) override { return unexpected(); }
    tapwright::PhoneOutcome doubleTap(std::int64_t, std::int64_t) override { return unexpected(); }
    tapwright::PhoneOutcome longPress(std::int64_t, std::int64_t) override { return unexpected(); }
    tapwright::PhoneOutcome swipe(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {
        return unexpected();
    }
    tapwright::PhoneOutcome pressBack() override { return unexpected(); }
    tapwright::PhoneOutcome pressHome() override { return unexpected(); }
    tapwright::PhoneOutcome inputText(const std::string&) override { return unexpected(); }
    tapwright::PhoneOutcome launchApp(const std::string&) override { return unexpected(); }
    tapwright::PhoneOutcome wait(std::uint32_t) override { return unexpected(); }
    // The agent must send every action through the executor, so any direct call on the phone fails
    // the test.
    static tapwright::PhoneOutcome unexpected() {
        ADD_FAILURE() << "actions go through the executor";
        return {};
    }

    // Tests that reuse the phone reset this counter, since failScreenshotAt is compared against
    // it.
    int screenshots = 0;
    // The default of -1 never matches a capture number, so no capture fails.
    int failScreenshotAt = -1;
    std::string failure;
    std::vector<std::string> notices;  // told with the outcome of the next operation (capture or action)
    std::map<int, std::vector<std::string>> noticesAtScreenshot;  // arising with the n-th screenshot
    std::function<void()> onScreenshot;
};

// Records each action and the width and height it was given. outcomes decides success call by
// call, and once it is empty every action succeeds. A failed action reports "tap went nowhere".
// Any notices pending on the phone are delivered with the action's outcome.
class FakeExecutor : public tapwright::ActionExecutor {
public:
    FakeExecutor(FakePhone& phone, platform::LineReader& input, std::ostream& console)
        : ActionExecutor(phone, input, console), phone_(phone) {}
    tapwright::ActionOutcome execute(const ActionResult& action, std::int64_t width, std::int64_t height) override {
        executed.push_back(action);
        // onExecute runs before the outcome is chosen, so a test can add notices, advance the
        // clock or raise the interrupt during the action.
        if (onExecute) onExecute();
        sizes.emplace_back(width, height);
        bool ok = outcomes.empty() ? true : outcomes.front();
        if (!outcomes.empty()) outcomes.pop_front();
        return {ok, ok ? "" : "tap went nowhere", std::exchange(phone_.notices, {})};
    }

    std::deque<bool> outcomes;
    std::function<void()> onExecute;
    std::vector<ActionResult> executed;
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;

private:
    FakePhone& phone_;
};

// Replies in order; the last one repeats. Optionally streams pieces before returning. The fallback
// model answers from its own queue (nothing once it is empty).
class FakeChat : public tapwright::ChatModel {
public:
    // One scripted main-model answer: the final result, plus pieces to stream first, each flagged
    // true for reasoning and false for answer text.
    struct Reply {
        ChatResult result;
        std::vector<std::pair<std::string, bool>> pieces;
    };
    ChatResult sendChat(const json& messages, const tapwright::StreamCallback& onPiece) override {
        if (onSend) onSend();
        requests.push_back(messages);
        calls.push_back("main");
        streamed.push_back(static_cast<bool>(onPiece));
        // The last reply is never removed, so it is returned for every later call. An empty queue
        // makes replies.at(0) throw.
        Reply reply = replies.size() > 1 ? replies.front() : replies.at(0);
        if (replies.size() > 1) replies.pop_front();
        // Pieces are streamed only if the agent passed a callback. The returned result is the same
        // either way.
        if (onPiece) {
            for (const auto& [piece, isReasoning] : reply.pieces) onPiece(piece, isReasoning);
        }
        return reply.result;
    }
    ChatResult sendChatUsingFallback(const json& messages) override {
        fallbackRequests.push_back(messages);
        calls.push_back("fallback");
        // An empty fallback queue gives a default ChatResult, with neither a reply nor an error.
        if (fallbackReplies.empty()) return {};
        auto reply = fallbackReplies.front();
        fallbackReplies.pop_front();
        return reply;
    }

    std::deque<Reply> replies;
    std::deque<ChatResult> fallbackReplies;
    std::function<void()> onSend;
    std::vector<json> requests;
    std::vector<json> fallbackRequests;
    std::vector<std::string> calls;  // "main" or "fallback", in order
    std::vector<bool> streamed;
};

// A successful reply with the given content and optional reasoning, and no usage.
FakeChat::Reply content(std::string text, std::optional<std::string> reasoning = std::nullopt) {
    FakeChat::Reply reply;
    reply.result.reply.emplace();
    reply.result.reply->content = std::move(text);
    reply.result.reply->reasoning = std::move(reasoning);
    return reply;
}

// A transport error. Per the expected console output, the agent prints it as "API Error: "
// followed by the description.
FakeChat::Reply apiError(std::string description) {
    FakeChat::Reply reply;
    reply.result.error = platform::ChatError{tapwright::ChatErrorKind::transport, std::move(description)};
    return reply;
}

// think is derived from raw, so a test can tell from the replayed assistant message which action
// was committed.
ActionResult tap(std::int64_t x, std::int64_t y, std::string raw = "raw-tap") {
    ActionResult r;
    r.actionType = "do";
    r.action = "Tap";
    r.element = Point{x, y};
    r.think = "think-" + raw;
    r.rawAction = raw;
    return r;
}

ActionResult finish(std::optional<std::string> message) {
    ActionResult r;
    r.actionType = "finish";
    r.action = "finish";
    r.isFinish = true;
    r.message = std::move(message);
    return r;
}

// tm_year counts from 1900 and tm_mon from 0. The system prompt's date line is built from these
// fields.
std::tm fixedDate() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;  // March
    t.tm_mday = 5;
    t.tm_wday = 2;  // Tuesday
    return t;
}

class AgentRunTest : public ::testing::Test {
protected:
    // A limit of 10 lets most tests end with a finish. Tests that check the limit lower it.
    void SetUp() override { config.maxSteps = 10; }

    // The parse function hands out one scripted list per reply; an empty queue gives no action.
    Agent makeAgent(std::optional<std::string> finishFile = std::nullopt) {
        // The scripted parser records every reply and its thinking. Each call takes the next
        // action list, and the flag passed with it is set exactly when that list is empty,
        // including once the queue has run out.
        return Agent("打开设置", std::move(finishFile),
                     {chat, phone, executor, config, console, fixedDate,
                      [this](std::string_view reply, const std::optional<std::string>& thinking) {
                          parsedReplies.emplace_back(reply);
                          parsedThinking.push_back(thinking);
                          if (parses.empty()) return ParsedReply{{}, true};
                          auto next = parses.front();
                          parses.pop_front();
                          return ParsedReply{next, next.empty()};
                      },
                      [this] { return interrupted; }});
    }

    static std::vector<std::string> roles(const json& request) {
        std::vector<std::string> out;
        for (const auto& m : request) out.push_back(m["role"]);
        return out;
    }
    // Only array contents are searched. String contents, such as assistant replays, hold no image.
    static int imageCount(const json& request) {
        int count = 0;
        for (const auto& m : request) {
            if (!m["content"].is_array()) continue;
            for (const auto& part : m["content"]) count += part["type"] == "image_url";
        }
        return count;
    }
    static std::string userText(const json& message) {
        for (const auto& part : message["content"]) {
            if (part["type"] == "text") return part["text"];
        }
        return "<none>";
    }

    // Members are initialised in declaration order, and executor takes phone and input, so both
    // must stay declared above it.
    NoInput input;
    std::ostringstream executorConsole;
    FakePhone phone;
    // The executor holds a reference to this same phone, so notices the phone collects reach the
    // executor's outcomes.
    FakeExecutor executor{phone, input, executorConsole};
    FakeChat chat;
    tapwright::Config config;
    std::ostringstream console;
    std::deque<std::vector<ActionResult>> parses;
    bool interrupted = false;
    std::vector<std::string> parsedReplies;
    std::vector<std::optional<std::string>> parsedThinking;
};

// Every limit at or below zero, down to INT64_MIN, prints only the banner, takes no screenshot and
// sends no request.
TEST_F(AgentRunTest, NoStepRunsWithLimitZeroOrNegative) {
    for (std::int64_t limit : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
        SCOPED_TRACE(limit);
        // The console stream is reused across iterations, so it is cleared each time.
        console.str("");
        config.maxSteps = limit;
        makeAgent().run();
        EXPECT_EQ(console.str(), "\n=== MAX STEPS REACHED ===\n");
        EXPECT_EQ(phone.screenshots, 0);
        EXPECT_TRUE(chat.requests.empty());
    }
}

TEST_F(AgentRunTest, ConversationOverThreeCommittedSteps) {
    chat.replies = {content("r1"), content("r2"), content("r3"), content("r4")};
    parses = {{tap(1, 2, "a1")}, {tap(3, 4, "a2")}, {tap(5, 6, "a3")}, {finish("done")}};
    auto agent = makeAgent();
    agent.run();

    ASSERT_EQ(chat.requests.size(), 4u);
    // The opening user message holds the task, a blank line and the screen info. Later user
    // messages replace the task with a "** Screen Info **" heading.
    const std::string opening = "打开设置\n\n{\"current_app\":\"设置\"}";
    const std::string later = "** Screen Info **\n\n{\"current_app\":\"设置\"}";

    EXPECT_EQ(roles(chat.requests[0]), (std::vector<std::string>{"system", "user"}));
    EXPECT_EQ(userText(chat.requests[0][1]), opening);

    const json& fourth = chat.requests[3];
    EXPECT_EQ(roles(fourth), (std::vector<std::string>{"system", "user", "assistant", "user", "assistant", "user",
                                                       "assistant", "user"}));
    EXPECT_EQ(fourth[0], chat.requests[0][0]) << "system message is built once, at the opening step";
    // Earlier user messages lose their image as the conversation grows, so only the newest screen
    // is sent.
    EXPECT_EQ(imageCount(fourth), 1);
    EXPECT_EQ(fourth.back()["content"][0]["type"], "image_url");
    EXPECT_EQ(fourth.back()["content"][0]["image_url"]["url"], "data:image/png;base64," + platform::base64Encode(kPng));
    EXPECT_EQ(userText(fourth[1]), opening);
    for (std::size_t i : {3u, 5u, 7u}) EXPECT_EQ(userText(fourth[i]), later) << i;
    // The assistant replay is a newline, the action's think, a newline, then its raw text inside
    // lastStepAction tags.
    EXPECT_EQ(fourth[2]["content"], "\nthink-a1\n<lastStepAction>a1</lastStepAction>");
    EXPECT_EQ(fourth[6]["content"], "\nthink-a3\n<lastStepAction>a3</lastStepAction>");

    // Every request: one image, in its last message; the system message and task only first.
    for (std::size_t n = 0; n < chat.requests.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(imageCount(chat.requests[n]), 1);
        EXPECT_EQ(chat.requests[n].back()["content"][0]["type"], "image_url");
        int systems = 0;
        for (const auto& m : chat.requests[n]) systems += m["role"] == "system";
        EXPECT_EQ(systems, 1);
    }
    // The executor gets the pixel size the agent read from the screenshot, so that it can place
    // coordinates.
    EXPECT_EQ(executor.sizes.front(), (std::pair<std::int64_t, std::int64_t>{3, 2}));
    EXPECT_EQ(agent.context().size(), 6u) << "the finishing step is not committed";
    EXPECT_EQ(console.str(),
              "【执行】点击 [1, 2]\n\n【执行】点击 [3, 4]\n\n【执行】点击 [5, 6]\n\n【完成】完成任务 - done\n\n");
}

// The failed first step commits nothing, so the second step is again an opening step with the task
// and the same request.
TEST_F(AgentRunTest, FailedFirstStepLeavesNextStepAnOpeningStep) {
    chat.replies = {apiError("The request timed out."), content("r2"), content("r3")};
    parses = {{tap(1, 1, "a2")}, {finish("ok")}};
    makeAgent().run();

    ASSERT_EQ(chat.requests.size(), 3u);
    EXPECT_EQ(chat.requests[0], chat.requests[1]) << "second request rebuilt from the empty context";
    EXPECT_EQ(roles(chat.requests[1]), (std::vector<std::string>{"system", "user"}));
    EXPECT_EQ(userText(chat.requests[1][1]).rfind("打开设置", 0), 0u);
    EXPECT_EQ(roles(chat.requests[2]), (std::vector<std::string>{"system", "user", "assistant", "user"}));
    // rfind with position 0 checks that the console output starts with these lines.
    EXPECT_EQ(console.str().rfind("API Error: The request timed out.\n【执行】点击 [1, 1]\n\n", 0), 0u);
}

TEST_F(AgentRunTest, CommitsOnlyAfterSuccessfulAction) {
    chat.replies = {content("r1"), content("r2"), content("r3"), content("r4"), content("r5"), content(""),
                    content("r7")};
    ActionResult noType = tap(9, 9);
    // An action with no actionType is handled like an empty parse, with "No action in the reply",
    // and is not executed.
    noType.actionType.reset();
    // step 1 ok; step 2 action fails; step 3 nothing parsed; step 4 no actionType; step 5 ok;
    // step 6 empty content; step 7 finish.
    parses = {{tap(1, 1, "a1")}, {tap(2, 2, "bad")}, {}, {noType}, {tap(5, 5, "a5")}, {finish(std::nullopt)}};
    // Only step 1 and step 2 execute from the queue. Step 5 finds it empty and so succeeds.
    executor.outcomes = {true, false};
    makeAgent().run();

    ASSERT_EQ(chat.requests.size(), 7u);
    // Steps 2 to 5 all build on step 1's commit.
    for (std::size_t n : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(roles(chat.requests[n]), (std::vector<std::string>{"system", "user", "assistant", "user"}));
        EXPECT_EQ(chat.requests[n][2]["content"], "\nthink-a1\n<lastStepAction>a1</lastStepAction>");
    }
    // Request 7 holds the system message, the opening user message, a1 with its screen, and a5
    // with the newest screen, so a5's replay sits at index 4.
    EXPECT_EQ(chat.requests[6][4]["content"], "\nthink-a5\n<lastStepAction>a5</lastStepAction>");
    EXPECT_EQ(roles(chat.requests[6]).size(), 6u);
    EXPECT_EQ(console.str(),
              "【执行】点击 [1, 1]\n\n"
              "【执行】点击 [2, 2]\n\nAction failed: tap went nowhere\n"
              "No action in the reply\nNo action in the reply\n"
              "【执行】点击 [5, 5]\n\n"
              "No response from model\n"
              "【完成】完成任务\n\n");
}

// Of two parsed actions, only the last is executed and replayed. The second execution is the
// finish.
TEST_F(AgentRunTest, OnlyTheLastParsedActionIsExecuted) {
    chat.replies = {content("two actions"), content("end")};
    parses = {{tap(1, 1, "first"), tap(2, 2, "second")}, {finish("x")}};
    makeAgent().run();
    ASSERT_EQ(executor.executed.size(), 2u);
    EXPECT_EQ(executor.executed[0].rawAction, "second");
    EXPECT_EQ(chat.requests[1][2]["content"], "\nthink-second\n<lastStepAction>second</lastStepAction>");
}

// Each test gets its own fresh directory under /tmp, removed with rm -rf after the test.
class AgentFinishFileTest : public AgentRunTest {
protected:
    void SetUp() override {
        AgentRunTest::SetUp();
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/agent_finish_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { (void)std::system(("rm -rf '" + root_ + "'").c_str()); }
    std::string root_;
};

// The executor reports the finish as failed, yet the run still ends after one request. The message
// is written through directories that did not exist, and no failure line is printed.
TEST_F(AgentFinishFileTest, FailedFinishStillEndsAndWritesIntoNewDirectories) {
    auto path = root_ + "/a/b/finish.txt";
    chat.replies = {content("r")};
    parses = {{finish("{\"result_count\": 3}")}};
    executor.outcomes = {false};
    makeAgent(path).run();
    EXPECT_EQ(chat.requests.size(), 1u);
    EXPECT_EQ(platform::readFile(path), "{\"result_count\": 3}");
    EXPECT_EQ(console.str(), "【完成】完成任务 - {\"result_count\": 3}\n\n") << "no failure line for a finish";
}

// The older, longer content is replaced entirely. A finish without a message writes "Task
// completed".
TEST_F(AgentFinishFileTest, DefaultMessageAndReplacementOfAnOlderFile) {
    auto path = root_ + "/finish.txt";
    ASSERT_TRUE(platform::writeFileAtomic(path, "old content that is longer"));
    chat.replies = {content("r")};
    parses = {{finish(std::nullopt)}};
    makeAgent(path).run();
    EXPECT_EQ(platform::readFile(path), "Task completed");
}

// Without an action name, the record is printed under the execute label with its raw text, but it
// still counts as a finish and writes its message.
TEST_F(AgentFinishFileTest, FinishWithoutActionNameIsLabelledAsExecution) {
    auto path = root_ + "/f.txt";
    ActionResult record = finish("m");
    record.action.reset();
    record.rawAction = "finish(message=\"m\")";
    chat.replies = {content("r")};
    parses = {{record}};
    makeAgent(path).run();
    EXPECT_EQ(console.str(), "【执行】finish(message=\"m\")\n\n");
    EXPECT_EQ(platform::readFile(path), "m");
}

// A run that ends at the step limit leaves an existing finish file untouched.
TEST_F(AgentFinishFileTest, FileUntouchedWhenRunEndsOtherwise) {
    auto path = root_ + "/f.txt";
    ASSERT_TRUE(platform::writeFileAtomic(path, "before"));
    config.maxSteps = 2;
    chat.replies = {apiError("down")};
    makeAgent(path).run();
    // Each failed model call uses up a step, so two errors reach the limit of 2.
    EXPECT_EQ(console.str(), "API Error: down\nAPI Error: down\n\n=== MAX STEPS REACHED ===\n");
    EXPECT_EQ(platform::readFile(path), "before");
}

// A failed capture ends the run at once with its line only. In the second run, the capture of the
// last allowed step fails, and the step-limit banner is still not printed.
TEST_F(AgentRunTest, ScreenshotFailureEndsTheRunWithoutTheBannerEvenAtTheLimit) {
    phone.failScreenshotAt = 1;
    makeAgent().run();
    EXPECT_EQ(console.str(), "Failed to capture screenshot\n");
    EXPECT_TRUE(chat.requests.empty());

    console.str("");
    // The capture counter is reset so that failScreenshotAt counts from this run's first capture.
    phone.screenshots = 0;
    phone.failScreenshotAt = 2;
    config.maxSteps = 2;
    chat.replies = {content("r")};
    parses = {{tap(1, 1)}};
    makeAgent().run();
    EXPECT_EQ(console.str(), "【执行】点击 [1, 1]\n\nFailed to capture screenshot\n");
}

// The failure line comes first, then the cause text, then the notices raised during that capture.
TEST_F(AgentRunTest, FailedCaptureIsFollowedByItsCauseAndThePhoneNotices) {
    phone.failScreenshotAt = 1;
    phone.failure = "adb: device unauthorized (accept the USB debugging prompt on the phone)";
    phone.noticesAtScreenshot[1] = {"a notice"};
    makeAgent().run();
    EXPECT_EQ(console.str(),
              "Failed to capture screenshot\n"
              "adb: device unauthorized (accept the USB debugging prompt on the phone)\n"
              "a notice\n");
}

// Notices from the first capture print before that step's action line. Notices raised during the
// second, failing action print after its failure line.
TEST_F(AgentRunTest, PhoneNoticesFollowTheLinesOfTheirStep) {
    chat.replies = {content("r1"), content("r2"), content("r3")};
    parses = {{tap(1, 1)}, {tap(2, 2)}, {finish("done")}};
    phone.noticesAtScreenshot[1] = {"the screen is dark"};
    executor.outcomes = {true, false};
    executor.onExecute = [this] {
        if (executor.executed.size() == 2) phone.notices.push_back("the keyboard is missing");
    };
    makeAgent().run();
    EXPECT_EQ(console.str(),
              "the screen is dark\n"
              "【执行】点击 [1, 1]\n\n"
              "【执行】点击 [2, 2]\n\nAction failed: tap went nowhere\nthe keyboard is missing\n"
              "【完成】完成任务 - done\n\n");
}

// Each case raises the interrupt at a different point. Nothing about the failure it causes, nor
// the step-limit banner, may appear.
TEST_F(AgentRunTest, AnInterruptEndsTheRunWithoutAWord) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"before the first step", [this] { interrupted = true; }},
        {"while capturing",
         [this] {
             phone.failScreenshotAt = 1;
             phone.onScreenshot = [this] { interrupted = true; };
         }},
        {"while the model answers",
         [this] {
             // The interrupt is raised during the capture, and the model's error that follows must
             // not be printed.
             chat.replies = {apiError("interrupted")};
             phone.onScreenshot = [this] { interrupted = true; };
         }},
        {"while acting",
         [this] {
             // The action fails while the interrupt is raised, and no "Action failed" line may
             // follow.
             executor.outcomes = {false};
             executor.onExecute = [this] { interrupted = true; };
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        console.str("");
        interrupted = false;
        // Assigning a fresh FakePhone resets counters and callbacks in the same object that the
        // executor still refers to.
        phone = FakePhone();
        executor.outcomes.clear();
        executor.onExecute = nullptr;
        chat.replies = {content("r")};
        parses = {{tap(1, 1)}};
        config.maxSteps = 1;
        testCase.arrange();
        makeAgent().run();
        const auto shown = console.str();
        // "ailed" matches both "Failed" and "failed" lines.
        EXPECT_EQ(shown.find("ailed"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Error"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("MAX STEPS"), std::string::npos) << shown;
    }
}

// A finish in the only allowed step ends the run as a finish, without the step-limit banner.
TEST_F(AgentRunTest, FinishInTheLastAllowedStepIsAFinishWithoutTheBanner) {
    config.maxSteps = 1;
    chat.replies = {content("r")};
    parses = {{finish("done")}};
    makeAgent().run();
    EXPECT_EQ(console.str(), "【完成】完成任务 - done\n\n");
}

// Reasoning is printed with line breaks, and only line breaks, trimmed from both ends. Reasoning
// made only of line breaks still prints an empty label, while empty or absent reasoning prints
// nothing. The parser always gets the untrimmed reasoning.
TEST_F(AgentRunTest, ReasoningWithoutStreaming) {
    struct Case {
        const char* name;
        std::optional<std::string> reasoning;
        std::string expected;
    };
    const Case cases[] = {
        {"trimmed of line breaks only", "\n\r\n  先点设置 \n\n", "【思考】  先点设置 \n【完成】完成任务 - m\n\n"},
        {"only line breaks", "\n\n", "【思考】\n【完成】完成任务 - m\n\n"},
        {"empty", "", "【完成】完成任务 - m\n\n"},
        {"absent", std::nullopt, "【完成】完成任务 - m\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        chat.replies = {content("reply", c.reasoning)};
        parses = {{finish("m")}};
        makeAgent().run();
        EXPECT_EQ(console.str(), c.expected);
        EXPECT_EQ(parsedThinking.back(), c.reasoning) << "the reasoning goes to the parser as thinking";
        // Streaming is off by default, so the agent passes no callback.
        EXPECT_FALSE(chat.streamed.back());
    }
}

// When streaming, reasoning pieces are printed as they arrive, under one label per step, and
// answer pieces are not printed. The final result's reasoning is not printed again, and no line
// break follows the streamed reasoning.
TEST_F(AgentRunTest, StreamingShowsReasoningPiecesOncePerStep) {
    config.enableStreaming = true;
    FakeChat::Reply first = content("r1", "先点设置");
    first.pieces = {{"先点", true}, {"answer text", false}, {"设置", true}};
    FakeChat::Reply second = content("r2", "ignored when streaming");
    second.pieces = {{"<answer>", false}};
    FakeChat::Reply third = content("r3");
    third.pieces = {{"完成", true}};
    chat.replies = {first, second, third};
    parses = {{tap(1, 1)}, {tap(2, 2)}, {finish("m")}};
    makeAgent().run();
    EXPECT_EQ(console.str(), "【思考】先点设置【执行】点击 [1, 1]\n\n【执行】点击 [2, 2]\n\n【思考】完成【完成】完成任务 - m\n\n");
    EXPECT_EQ(chat.streamed, (std::vector<bool>{true, true, true}));
}

// With the real parser: the fallback model is asked only about a reply no reader understood, after
// the main reply's reasoning has been shown, and its restatement is carried out like any action.
TEST_F(AgentRunTest, UnreadableReplyGoesToTheFallbackModel) {
    const std::string finishAnswer = R"(<answer>{"name":"finish","parameters":{"message":"m"}}</answer>)";
    const auto restated = [](std::string text) { return content(std::move(text)).result; };
    // One step is all each case has: a step without an action says so and meets the limit.
    const std::string kNoAction = "No action in the reply\n\n=== MAX STEPS REACHED ===\n";
    // calls is the order in which the main and fallback models were asked. console is the full
    // expected output of the single step.
    struct Case {
        const char* name;
        bool fallbackEnabled;
        FakeChat::Reply reply;
        std::deque<ChatResult> fallbackReplies;
        std::vector<std::string> calls;
        std::string console;
    };
    // A readable reply never reaches the fallback model. An unreadable reply gets up to two
    // fallback attempts, and the main reply's reasoning is printed before them.
    const Case cases[] = {
        {"readable reply", true, content(finishAnswer), {}, {"main"}, "【完成】完成任务 - m\n\n"},
        {"restated at the second attempt", true, content("I would stop now.", "想"),
         {restated("no idea"), restated(finishAnswer)}, {"main", "fallback", "fallback"},
         "【思考】想\n【完成】完成任务 - m\n\n"},
        {"both attempts useless", true, content("I would stop now."), {ChatResult{}, restated("")},
         {"main", "fallback", "fallback"}, kNoAction},
        {"fallback switched off", false, content("I would stop now."), {restated(finishAnswer)}, {"main"}, kNoAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChat model;
        model.replies = {c.reply};
        model.fallbackReplies = c.fallbackReplies;
        config.maxSteps = 1;
        config.fallbackEnabled = c.fallbackEnabled;
        console.str("");
        // Built without a parse function, so the agent uses its own parser and the fallback path.
        Agent("打开设置", std::nullopt, {model, phone, executor, config, console, fixedDate}).run();
        EXPECT_EQ(model.calls, c.calls);
        EXPECT_EQ(console.str(), c.console);
        // Every fallback request carries the main reply's content in the prompt built by
        // fallbackUserPrompt.
        for (const auto& request : model.fallbackRequests)
            EXPECT_EQ(request[1]["content"], tapwright::fallbackUserPrompt("I would stop now."));
    }
}

// tm_wday indexes the weekday names, starting at 0. The message is the date line, the weekday, the
// instructions, the action format block, a line break and the rules block, with no trailing line
// break.
TEST(AgentBuilderTest, SystemPromptDateLineAndWeekdays) {
    const char* weekdays[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
    for (int wday = 0; wday < 7; ++wday) {
        std::tm date = fixedDate();
        date.tm_wday = wday;
        json message = tapwright::Conversation::systemMessage(date);
        EXPECT_EQ(message["role"], "system");
        const std::string expected =
            std::string("今天的日期是: 2024年03月05日 ") + weekdays[wday] +
            "你是一个智能体分析专家，可以根据操作历史和当前状态图执行一系列操作来完成任务。"
            "你必须严格按照要求输出以下格式：\n<think>{think}</think>\n<answer>{action}</answer>\n\n其中：\n"
            "- {think} 是对你为什么选择这个操作的简短推理说明。\n"
            "- {action} 是本次执行的具体操作指令，必须使用JSON格式，严格遵循下方定义的指令格式。"
            "注意：JSON中的双引号需要正确转义。\n\n" +
            std::string(tapwright::kActionFormatBlock) + "\n" + std::string(tapwright::kRulesBlock);
        std::string content = message["content"];
        EXPECT_EQ(content, expected);
        EXPECT_NE(content.back(), '\n');
    }
}

// Only the last message is examined. Its image parts are removed only when text remains, and
// string content, an empty message, or a list containing a non-object item is left unchanged.
TEST(AgentBuilderTest, RemoveImageFromLastUserMessage) {
    const json image = {{"type", "image_url"}, {"image_url", {{"url", "data:"}}}};
    const json text = {{"type", "text"}, {"text", "t"}};
    struct Case {
        const char* name;
        json conversation;
        json expected;
    };
    const Case cases[] = {
        {"empty conversation", json::array(), json::array()},
        {"image and text keep the text",
         json::array({{{"role", "user"}, {"content", {image, text}}}}),
         json::array({{{"role", "user"}, {"content", {text}}}})},
        {"image only is kept", json::array({{{"role", "user"}, {"content", {image}}}}),
         json::array({{{"role", "user"}, {"content", {image}}}})},
        {"text content unchanged", json::array({{{"role", "assistant"}, {"content", "x"}}}),
         json::array({{{"role", "assistant"}, {"content", "x"}}})},
        {"empty last message", json::array({json::object()}), json::array({json::object()})},
        {"list with a non-dictionary unchanged", json::array({{{"role", "user"}, {"content", {image, text, 3}}}}),
         json::array({{{"role", "user"}, {"content", {image, text, 3}}}})},
        {"only the last message is examined",
         json::array({{{"role", "user"}, {"content", {image, text}}}, {{"role", "assistant"}, {"content", "a"}}}),
         json::array({{{"role", "user"}, {"content", {image, text}}}, {{"role", "assistant"}, {"content", "a"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json conversation = c.conversation;
        tapwright::Conversation::removeImageFromLastUserMessage(conversation);
        EXPECT_EQ(conversation, c.expected);
    }
}

// An action with no think and no raw text still produces the full frame, with empty parts.
TEST(AgentBuilderTest, AssistantReplayWithAbsentFields) {
    ActionResult empty;
    EXPECT_EQ(tapwright::Conversation::assistantMessage(empty),
              (json{{"role", "assistant"}, {"content", "\n\n<lastStepAction></lastStepAction>"}}));
}

// A known action name is described together with its fields, and falls back to a generic label
// when a field it needs is missing. An unknown name, matched case-sensitively, is returned as it
// is. With no name, the raw action is used, then a fixed unknown label.
TEST(AgentBuilderTest, ActionDescription) {
    auto make = [](std::optional<std::string> name) {
        ActionResult r;
        r.actionType = "do";
        r.action = std::move(name);
        return r;
    };
    // Builds a record with make, then lets fill set the fields the case needs.
    auto with = [&](std::optional<std::string> name, auto&& fill) {
        auto r = make(name);
        fill(r);
        return r;
    };
    struct Case {
        ActionResult record;
        std::string expected;
    };
    const Case cases[] = {
        {with("Tap", [](auto& r) { r.element = Point{500, 320}; }), "点击 [500, 320]"},
        {make("Tap"), "点击"},
        {with("Launch", [](auto& r) { r.app = "微信"; }), "启动 微信"},
        {make("Launch"), "启动应用"},
        {with("Type", [](auto& r) { r.text = "牛奶"; }), "输入 \"牛奶\""},
        {make("Type"), "输入文本"},
        {with("Type_Name", [](auto& r) { r.text = "张三"; }), "输入人名 \"张三\""},
        {make("Type_Name"), "输入人名"},
        {with("Swipe", [](auto& r) { r.start = Point{500, 800}; r.end = Point{500, 200}; }),
         "手指从下向上滑动 [800 -> 200]"},
        {with("Swipe", [](auto& r) { r.start = Point{500, 800}; }), "手指滑动"},
        {make("Back"), "返回上一页"},
        {make("Home"), "回到主屏幕"},
        {with("Wait", [](auto& r) { r.duration = "2 seconds"; }), "等待 2 seconds"},
        {make("Wait"), "等待"},
        {with("Long Press", [](auto& r) { r.element = Point{1, 2}; }), "长按 [1, 2]"},
        {make("Long Press"), "长按"},
        {with("Double Tap", [](auto& r) { r.element = Point{3, 4}; }), "双击 [3, 4]"},
        {make("Double Tap"), "双击"},
        {with("Record", [](auto& r) { r.message = "价格 ¥9.9"; }), "记录: 价格 ¥9.9"},
        {make("Record"), "记录页面内容"},
        {with("RecordAndSwipe",
              [](auto& r) {
                  r.message = "第1张";
                  r.start = Point{800, 500};
                  r.end = Point{200, 500};
              }),
         "记录并前进: 第1张；手指从右向左滑动 [800 -> 200]"},
        {with("RecordAndSwipe", [](auto& r) { r.message = "第1张"; }), "记录并前进: 第1张"},
        {with("RecordAndSwipe", [](auto& r) { r.start = Point{1, 1}; r.end = Point{1, 9}; }), "记录并滑动"},
        {make("Interact"), "等待用户交互"},
        {with("Take_over", [](auto& r) { r.message = "请登录"; }), "需要用户接管: 请登录"},
        {make("Take_over"), "需要用户接管"},
        {with("finish", [](auto& r) { r.message = "done"; }), "完成任务 - done"},
        {make("finish"), "完成任务"},
        {make("tap"), "tap"},
        {make("Scroll"), "Scroll"},
        {with(std::nullopt, [](auto& r) { r.action.reset(); r.rawAction = "do(action=\"X\")"; }), "do(action=\"X\")"},
        {with(std::nullopt, [](auto& r) { r.action.reset(); }), "未知操作"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(tapwright::actionDescription(c.record), c.expected);
    }
}

// The swipe is vertical when the vertical distance is more than three times the horizontal one,
// and horizontal in the opposite case; exactly three times gives the generic form with both
// points. Vertical swipes show y values and horizontal ones x values, and no movement at all reads
// as downward. The last case's distance does not fit in int64 and must still read as leftward.
TEST(AgentBuilderTest, SwipeDescription) {
    struct Case {
        Point start;
        Point end;
        const char* expected;
    };
    const Case cases[] = {
        {{500, 800}, {500, 200}, "手指从下向上滑动 [800 -> 200]"},
        {{500, 200}, {500, 800}, "手指从上向下滑动 [200 -> 800]"},
        {{800, 500}, {200, 520}, "手指从右向左滑动 [800 -> 200]"},
        {{200, 500}, {800, 500}, "手指从左向右滑动 [200 -> 800]"},
        {{100, 100}, {400, 300}, "手指滑动 [100,100] → [400,300]"},
        {{300, 300}, {300, 300}, "手指从上向下滑动 [300 -> 300]"},
        {{0, 0}, {3, 9}, "手指滑动 [0,0] → [3,9]"},
        {{0, 0}, {3, 10}, "手指从上向下滑动 [0 -> 10]"},
        {{9, 0}, {0, 3}, "手指滑动 [9,0] → [0,3]"},
        {{10, 3}, {0, 0}, "手指从右向左滑动 [10 -> 0]"},
        {{INT64_MAX, 0}, {INT64_MIN, 0}, "手指从右向左滑动 [9223372036854775807 -> -9223372036854775808]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(tapwright::swipeDescription(c.start, c.end), c.expected);
    }
}

// What the loop told its trace, with each step's screenshot copied (the step only points into it).
class RecordingTrace : public tapwright::RunTrace {
public:
    void beginRun(const tapwright::RunStart& start) override { starts.push_back(start); }
    void recordStep(const tapwright::StepTrace& step) override {
        screenshots.emplace_back(step.screenshot);
        mimeTypes.emplace_back(step.screenshotMimeType);
        steps.push_back(step);
        steps.back().screenshot = {};
        steps.back().screenshotMimeType = {};
    }
    void endRun(const tapwright::RunEnd& end) override { ends.push_back(end); }
    // The agent prints this as a "Trace error" line before the token line.
    std::optional<std::string> firstError() const override { return error; }

    std::vector<tapwright::RunStart> starts;
    std::vector<tapwright::StepTrace> steps;
    std::vector<std::string> screenshots;
    std::vector<std::string> mimeTypes;
    std::vector<tapwright::RunEnd> ends;
    std::optional<std::string> error;
};

// Time moves only when sleepFor is called, so every measured duration equals the delays the fakes
// add.
class SteppingClock : public platform::Clock {
public:
    std::chrono::system_clock::time_point now() override { return time; }
    void sleepFor(std::chrono::milliseconds duration) override { time += duration; }
    std::chrono::system_clock::time_point time = std::chrono::system_clock::from_time_t(1797100000);
};

platform::TokenUsage tokens(std::int64_t prompt, std::int64_t completion) {
    platform::TokenUsage usage;
    usage.promptTokens = prompt;
    usage.completionTokens = completion;
    return usage;
}

// Requires a reply to be present, so it is used only on content() replies.
FakeChat::Reply withUsage(FakeChat::Reply reply, std::int64_t prompt, std::int64_t completion) {
    reply.result.reply->usage = tokens(prompt, completion);
    return reply;
}

// The phone, the model and the executor each take a fixed time, so that every part of a step has
// its own figure.
class AgentTraceTest : public AgentRunTest {
protected:
    // Each capture takes 100 ms, each model call 2000 ms and each action 300 ms, so the trace's
    // timings can be checked exactly.
    void SetUp() override {
        AgentRunTest::SetUp();
        using std::chrono::milliseconds;
        phone.onScreenshot = [this] { clock.sleepFor(milliseconds(100)); };
        chat.onSend = [this] { clock.sleepFor(milliseconds(2000)); };
        executor.onExecute = [this] { clock.sleepFor(milliseconds(300)); };
    }

    // Unlike makeAgent, the parse passes false with every list, even an empty one. The processId
    // is passed through to the trace's start record.
    Agent makeTracedAgent(std::function<bool()> interrupted = [] { return false; }) {
        return Agent("打开设置", std::nullopt,
                     {.chat = chat,
                      .phone = phone,
                      .executor = executor,
                      .config = config,
                      .console = console,
                      .localTime = fixedDate,
                      .parse = [this](std::string_view, const std::optional<std::string>&) {
                          if (parses.empty()) return ParsedReply{{}, false};
                          auto next = parses.front();
                          parses.pop_front();
                          return ParsedReply{next, false};
                      },
                      .interrupted = std::move(interrupted),
                      .trace = trace,
                      .clock = clock,
                      .processId = 4242});
    }

    RecordingTrace trace;
    SteppingClock clock;
};

// Step 1 is a model error, step 2 a tap with usage, step 3 a reply with no action, and step 4 a
// finish with usage. Token totals add only the replies that reported usage: 100 + 50 prompt tokens
// and 10 + 5 completion tokens.
TEST_F(AgentTraceTest, EachStepIsTracedAsItWasTaken) {
    using std::chrono::milliseconds;
    const auto startedAt = clock.time;
    chat.replies = {apiError("down"), withUsage(content("r2", "想"), 100, 10), content("r3"),
                    withUsage(content("r4"), 50, 5)};
    parses = {{tap(1, 2, "a2")}, {}, {finish("done")}};
    makeTracedAgent().run();

    ASSERT_EQ(trace.starts.size(), 1u);
    EXPECT_EQ(trace.starts[0].task, "打开设置");
    EXPECT_EQ(trace.starts[0].model, config.model);
    EXPECT_EQ(trace.starts[0].processId, 4242);
    EXPECT_EQ(trace.starts[0].startedAt, startedAt);

    ASSERT_EQ(trace.steps.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& step = trace.steps[i];
        EXPECT_EQ(step.number, static_cast<std::int64_t>(i + 1));
        // A screenshot is recorded for every step, including the step whose model call failed.
        EXPECT_EQ(trace.screenshots[i], kPng) << "the image as the request carried it";
        EXPECT_EQ(trace.mimeTypes[i], "image/png");
        EXPECT_EQ((std::pair{step.screenshotWidth, step.screenshotHeight}), (std::pair<std::int64_t, std::int64_t>{3, 2}));
        EXPECT_EQ(step.screenshotTime, milliseconds(100));
        EXPECT_EQ(step.modelTime, milliseconds(2000));
    }
    const auto& failed = trace.steps[0];
    EXPECT_EQ(failed.message, "API Error: down");
    // A step whose model call failed has no action, action time, usage, reply or success.
    EXPECT_FALSE(failed.action || failed.actionTime || failed.usage || failed.reply || failed.succeeded);

    const auto& tapped = trace.steps[1];
    EXPECT_EQ(tapped.reasoning, "想");
    EXPECT_EQ(tapped.reply, "r2");
    ASSERT_TRUE(tapped.action);
    EXPECT_EQ(tapped.action->name, "Tap");
    EXPECT_EQ(tapped.action->element, (Point{1, 2}));
    EXPECT_EQ(tapped.action->raw, "a2");
    EXPECT_EQ(tapped.action->description, "点击 [1, 2]");
    EXPECT_TRUE(tapped.succeeded);
    EXPECT_EQ(tapped.actionTime, milliseconds(300));
    ASSERT_TRUE(tapped.usage);
    EXPECT_EQ((std::pair{tapped.usage->promptTokens, tapped.usage->completionTokens}),
              (std::pair<std::int64_t, std::int64_t>{100, 10}));

    // The parser found no action for step 3, so the step records the printed line and has no
    // action or timing.
    EXPECT_EQ(trace.steps[2].message, "No action in the reply");
    EXPECT_FALSE(trace.steps[2].action || trace.steps[2].actionTime);
    EXPECT_TRUE(trace.steps[3].action && trace.steps[3].action->isFinish);

    ASSERT_EQ(trace.ends.size(), 1u);
    const auto& end = trace.ends[0];
    EXPECT_EQ(end.outcome, tapwright::RunOutcome::Finished);
    EXPECT_EQ(end.message, "done");
    // The end time is the clock after every fake delay, with no real time involved.
    EXPECT_EQ(end.endedAt, clock.time);
    EXPECT_EQ(end.totals.steps, 4);
    ASSERT_TRUE(end.totals.tokens);
    EXPECT_EQ((std::pair{end.totals.tokens->promptTokens, end.totals.tokens->completionTokens}),
              (std::pair<std::int64_t, std::int64_t>{150, 5 + 10}));
    EXPECT_EQ(console.str(), "API Error: down\n【思考】想\n【执行】点击 [1, 2]\n\nNo action in the reply\n【完成】完成任务 - done\n\n"
                             "Tokens: 150 prompt, 15 completion\n");
}

// The step keeps what the console printed for a refused request, its cause line included, so that
// the trace can tell a wrong key from a model that ran out of steps.
TEST_F(AgentTraceTest, ARefusedRequestsStepKeepsItsCauseAsPrinted) {
    // The key in the service's message is masked as ***, a hint names the variable to check, and
    // the step message holds both printed lines joined by a line break.
    config.maxSteps = 2;
    config.apiKey = "sk-wrong-key";
    FakeChat::Reply refused;
    refused.result.url = "https://models.example/v1/chat/completions";
    refused.result.httpStatus = 401;
    refused.result.serviceMessage = "Incorrect API key provided: " + config.apiKey;
    chat.replies = {refused};
    makeTracedAgent().run();
    const std::string expected = "No response from model\nModel service: HTTP 401 from "
                                 "https://models.example/v1/chat/completions: Incorrect API key provided: *** "
                                 "(check PHONE_AGENT_API_KEY)";
    ASSERT_EQ(trace.steps.size(), 2u);
    EXPECT_EQ(trace.steps[0].message, expected);
    EXPECT_EQ(trace.steps[1].message, expected);
    EXPECT_EQ(console.str(), expected + "\n" + expected + "\n\n=== MAX STEPS REACHED ===\n");
}

// A refusal no later step can change ends the run after three steps, as a failure with its cause.
TEST_F(AgentTraceTest, TheSameRefusalThreeStepsInARowEndsTheRun) {
    // The same 404 refusal three steps in a row stops the run after three requests, well under the
    // limit of 30, and marks the end as a standing refusal.
    config.maxSteps = 30;
    FakeChat::Reply refused;
    refused.result.url = "https://models.example/v1/chat/completions";
    refused.result.httpStatus = 404;
    refused.result.serviceMessage = "The model `x` does not exist";
    chat.replies = {refused};
    makeTracedAgent().run();
    EXPECT_EQ(chat.requests.size(), 3u);
    ASSERT_EQ(trace.ends.size(), 1u);
    EXPECT_EQ(trace.ends[0].outcome, tapwright::RunOutcome::Failed);
    EXPECT_TRUE(trace.ends[0].standingRefusal);
    EXPECT_EQ(trace.ends[0].message, trace.steps.back().message);
    EXPECT_TRUE(console.str().ends_with("does not exist" + std::string(
                    " (check that PHONE_AGENT_BASE_URL is the service's OpenAI-compatible address, usually ending in "
                    "/v1, and that PHONE_AGENT_MODEL is one of its models)\nRun stopped: the model service gave the "
                    "same refusal 3 steps in a row, and more steps would meet it too\n")))
        << console.str();
}

TEST_F(AgentTraceTest, EveryWayARunEndsReachesTheTrace) {
    using tapwright::RunOutcome;
    struct Case {
        const char* name;
        std::int64_t maxSteps;
        int failScreenshotAt;
        int stopAfterRequests;  // the user stops the run once this many requests went out; 0: never
        std::vector<std::vector<ActionResult>> parses;
        RunOutcome outcome;
        std::optional<std::string> message;
        std::size_t steps;
        std::string console;
    };
    const std::string tapped = "【执行】点击 [1, 1]\n\n";
    const Case cases[] = {
        {"finish without a message", 10, -1, 0, {{tap(1, 1)}, {finish(std::nullopt)}}, RunOutcome::Finished,
         "Task completed", 2, tapped + "【完成】完成任务\n\n"},
        {"step limit", 2, -1, 0, {{tap(1, 1)}, {tap(1, 1)}}, RunOutcome::StepLimit, std::nullopt, 2,
         tapped + tapped + "\n=== MAX STEPS REACHED ===\n"},
        {"no screenshot", 10, 2, 0, {{tap(1, 1)}}, RunOutcome::NoScreenshot, std::nullopt, 2,
         tapped + "Failed to capture screenshot\n"},
        // The request the user cut short is no model failure: nothing is printed for it.
        {"interrupted during the model call", 10, -1, 2, {{tap(1, 1)}}, RunOutcome::Interrupted, std::nullopt, 2,
         tapped},
        {"interrupted during an action", 10, -1, 1, {{tap(1, 1)}}, RunOutcome::Interrupted, std::nullopt, 1,
         tapped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        // The trace and the counters are reset, because every case reuses the same fixture.
        trace = {};
        phone.screenshots = 0;
        phone.failScreenshotAt = c.failScreenshotAt;
        config.maxSteps = c.maxSteps;
        chat.requests.clear();
        chat.replies = {content("r")};
        parses = {c.parses.begin(), c.parses.end()};
        std::function<bool()> stop = [] { return false; };
        if (c.stopAfterRequests > 0) {
            // Both conditions must hold, so the interrupt can only start after the first action
            // has run.
            stop = [this, after = c.stopAfterRequests] {
                return chat.requests.size() >= static_cast<std::size_t>(after) && !executor.executed.empty();
            };
        }
        // Cleared after the stop condition was set up but before the run, so the condition sees
        // only this run's actions.
        executor.executed.clear();
        makeTracedAgent(stop).run();

        ASSERT_EQ(trace.ends.size(), 1u);
        EXPECT_EQ(trace.ends[0].outcome, c.outcome);
        EXPECT_EQ(trace.ends[0].message, c.message);
        EXPECT_EQ(trace.ends[0].totals.steps, static_cast<std::int64_t>(c.steps));
        // None of the replies reports usage, so there is no token total and no token line.
        EXPECT_FALSE(trace.ends[0].totals.tokens);
        EXPECT_EQ(trace.steps.size(), c.steps);
        EXPECT_EQ(console.str(), c.console) << "no token line without usage";
    }
}

// The trace's error line comes after the finish line and before the token line.
TEST_F(AgentTraceTest, ATraceThatCouldNotBeWrittenIsOneLineBeforeTheTokens) {
    trace.error = "could not write the trace file /t/step-001.png: No space left on device";
    chat.replies = {withUsage(content("r"), 7, 3)};
    parses = {{finish("ok")}};
    makeTracedAgent().run();
    EXPECT_EQ(console.str(), "【完成】完成任务 - ok\n\n"
                             "Trace error: could not write the trace file /t/step-001.png: No space left on device\n"
                             "Tokens: 7 prompt, 3 completion\n");
}

// The run's cause is its last failing step's, one line of what the console showed: the service's
// own line over ours, adb's words over the missing picture.
TEST_F(AgentTraceTest, TheRunsCauseIsItsLastFailure) {
    using Kind = runrecord::CauseKind;
    // A 500 with no service message is described as "(empty body)".
    FakeChat::Reply refused;
    refused.result.url = "https://models.example/v1/chat/completions";
    refused.result.httpStatus = 500;
    struct Case {
        const char* name;
        std::deque<FakeChat::Reply> replies;
        std::vector<std::vector<ActionResult>> parses;
        std::deque<bool> actions;
        int failScreenshotAt;
        std::string adbSays;
        std::optional<std::pair<Kind, std::string>> cause;
    };
    const Case cases[] = {
        {"nothing failed", {content("r")}, {{finish("ok")}}, {}, -1, "", std::nullopt},
        {"a model error, then a finish", {apiError("down"), content("r")}, {{finish("ok")}}, {}, -1, "",
         std::pair{Kind::ModelService, "API Error: down"}},
        {"the service's line", {refused}, {}, {}, -1, "",
         std::pair{Kind::ModelService, "Model service: HTTP 500 from https://models.example/v1/chat/completions (empty body)"}},
        {"a failed action after a model error", {apiError("down"), content("r")}, {{tap(1, 1)}}, {false}, -1, "",
         std::pair{Kind::Action, "Action failed: tap went nowhere"}},
        {"no picture, adb's words", {content("r")}, {{tap(1, 1)}}, {}, 2, "adb: device offline\nmore",
         std::pair{Kind::NoScreenshot, "adb: device offline"}},
        {"no picture, no words", {content("r")}, {}, {}, 1, "", std::pair{Kind::NoScreenshot, "Failed to capture screenshot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace = {};
        // Two steps let a failure be followed by a finish or a second failure, and let a repeated
        // refusal end at the limit.
        config.maxSteps = 2;
        phone.screenshots = 0;
        phone.failScreenshotAt = c.failScreenshotAt;
        phone.failure = c.adbSays;
        chat.replies = {c.replies.begin(), c.replies.end()};
        parses = {c.parses.begin(), c.parses.end()};
        executor.outcomes = c.actions;
        makeTracedAgent().run();
        ASSERT_EQ(trace.ends.size(), 1u);
        const auto& cause = trace.ends[0].cause;
        ASSERT_EQ(cause.has_value(), c.cause.has_value());
        if (!cause) continue;
        EXPECT_EQ(cause->kind, c.cause->first);
        EXPECT_EQ(cause->text, c.cause->second);
    }
}

}  // namespace

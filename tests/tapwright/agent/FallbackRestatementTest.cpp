/*
 * Checks FallbackRestatement, which hands a model reply that held no usable action to the fallback
 * model and turns the fallback's answer into action records. FakeChatModel plays the fallback from
 * a queue of scripted results and keeps every message list it receives. That lets each case count
 * requests and compare them with kFallbackSystemPrompt and fallbackUserPrompt. The cases cover the
 * switch turned off, a good second attempt after four kinds of useless first one, giving up after
 * two attempts, no restating of a restatement, and invalid UTF-8 in the text. A last case repeats
 * the attempts through ModelClient and a loopback server to pin the HTTP requests themselves.
 */
#include "tapwright/agent/FallbackRestatement.h"

#include <deque>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Http.h"
#include "support/ChatServerProcess.h"
#include "tapwright/agent/Prompts.h"
#include "tapwright/chat/ModelClient.h"
#include "tapwright/config/Config.h"

namespace tapwright {
namespace {

// Only sendChatUsingFallback is expected, so sendChat fails the test. Replies are taken front
// first, and an empty queue gives a default ChatResult with neither reply nor error.
class FakeChatModel : public ChatModel {
public:
    std::deque<ChatResult> replies;
    std::vector<nlohmann::json> requests;

    ChatResult sendChat(const nlohmann::json&, const StreamCallback&) override {
        ADD_FAILURE() << "a restatement only talks to the fallback model";
        return {};
    }
    ChatResult sendChatUsingFallback(const nlohmann::json& messages) override {
        requests.push_back(messages);
        if (replies.empty()) return {};
        auto reply = std::move(replies.front());
        replies.pop_front();
        return reply;
    }
};

// Builds a successful result; the optional reasoning is what a restatement reuses as the record's
// think.
ChatResult answer(std::string content, std::optional<std::string> reasoning = {}) {
    ChatResult result;
    result.reply.emplace();
    result.reply->content = std::move(content);
    result.reply->reasoning = std::move(reasoning);
    return result;
}

// A result with an invalidUrl error and no reply, used as a failed attempt.
ChatResult failure() {
    ChatResult result;
    result.error = platform::ChatError{ChatErrorKind::invalidUrl, "Invalid URL"};
    return result;
}

constexpr std::string_view kUnreadable = "I would tap the search box now.";

TEST(FallbackRestatementTest, SwitchedOffMakesNoRequest) {
    FakeChatModel model;
    model.replies.push_back(answer("<answer>{\"name\":\"Back\"}</answer>"));
    // With the switch off, restate returns no records before asking anything, so the queued reply
    // stays untaken.
    EXPECT_TRUE(FallbackRestatement(model, false).restate(kUnreadable).empty());
    EXPECT_TRUE(model.requests.empty());
}

TEST(FallbackRestatementTest, SecondAttemptSucceeds) {
    struct Case {
        const char* name;
        ChatResult first;
    };
    // Each first reply is useless in a different way, and the second is always a well-formed Tap,
    // so a single record shows the retry ran.
    const Case cases[] = {
        {"request failed", failure()},
        {"neither response nor error", ChatResult{}},
        {"empty content", answer("")},
        {"no action in the content", answer("sorry, no idea")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatModel model;
        model.replies.push_back(c.first);
        model.replies.push_back(answer("<answer>{\"name\":\"Tap\",\"parameters\":{\"element\":[3,4]}}</answer>",
                                       "the box is at the top"));
        const auto records = FallbackRestatement(model, true).restate(kUnreadable);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].action, "Tap");
        EXPECT_EQ(records[0].element, (Point{3, 4}));
        EXPECT_EQ(records[0].think, "the box is at the top") << "the restatement's own reasoning is the think";
        // rawAction is the JSON between the answer tags, with the tags removed.
        EXPECT_EQ(records[0].rawAction, R"({"name":"Tap","parameters":{"element":[3,4]}})");
        ASSERT_EQ(model.requests.size(), 2u);
        // Both attempts send the same two messages: the retry repeats the prompt unchanged.
        for (const auto& request : model.requests) {
            ASSERT_EQ(request.size(), 2u);
            EXPECT_EQ(request[0]["role"], "system");
            EXPECT_EQ(request[0]["content"], std::string(kFallbackSystemPrompt));
            EXPECT_EQ(request[1]["role"], "user");
            EXPECT_EQ(request[1]["content"], fallbackUserPrompt(kUnreadable));
        }
    }
}

TEST(FallbackRestatementTest, GivesUpAfterTwoUselessAttempts) {
    FakeChatModel model;
    model.replies.push_back(answer("still prose"));
    model.replies.push_back(failure());
    model.replies.push_back(answer("<answer>{\"name\":\"Back\"}</answer>"));  // never asked for
    // Prose, then a failure: two useless attempts end the restatement with no records, though a
    // third reply would have been good.
    EXPECT_TRUE(FallbackRestatement(model, true).restate(kUnreadable).empty());
    EXPECT_EQ(model.requests.size(), 2u);
}

TEST(FallbackRestatementTest, RestatementIsNotRestatedAgain) {
    // Unreadable restatements would each go to the fallback again if the nesting were not bounded.
    FakeChatModel model;
    // The answer tag holds prose rather than JSON, so each reply is itself unreadable. Ten queued
    // replies let a runaway loop show up as more than two requests.
    for (int i = 0; i < 10; ++i) model.replies.push_back(answer("<answer>tap the box</answer>"));
    EXPECT_TRUE(FallbackRestatement(model, true).restate(kUnreadable).empty());
    EXPECT_EQ(model.requests.size(), 2u);
    // Each request restates the original text, never a previous answer.
    for (const auto& request : model.requests) EXPECT_EQ(request[1]["content"], fallbackUserPrompt(kUnreadable));
}

TEST(FallbackRestatementTest, RequestHoldsValidUtf8) {
    FakeChatModel model;
    model.replies.push_back(answer("<answer>{\"name\":\"Home\"}</answer>"));
    // Two invalid bytes go in, and each is replaced by one replacement character before the prompt
    // is built, as the last expectation spells out.
    const auto records = FallbackRestatement(model, true).restate("tap \xff\xfe here");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(model.requests.size(), 1u);
    // dump with nlohmann's default error handler throws on invalid UTF-8, so this fails if raw
    // bytes reached the message tree.
    EXPECT_NO_THROW((void)model.requests[0].dump());
    EXPECT_EQ(model.requests[0][1]["content"], fallbackUserPrompt("tap \xEF\xBF\xBD\xEF\xBF\xBD here"));
}

// The same attempts through the real client and a loopback server: what goes over the wire.
TEST(FallbackRestatementTest, OverTheWire) {
    // replies are what the server returns from the fallback-model queue, in order. requests is how
    // many requests it should receive, and action is the expected record's action, or none.
    struct Case {
        const char* name;
        std::vector<nlohmann::json> replies;
        std::size_t requests;
        std::optional<std::string> action;
    };
    const std::vector<Case> cases = {
        {"first attempt useless, second good",
         {{{"content", "still no action here"}}, {{"content", "<answer>{\"name\": \"Back\"}</answer>"}}}, 2, "Back"},
        {"both useless", {{{"content", "no"}}, {{"raw", "not json at all"}}}, 2, std::nullopt},
        // An unreadable restatement is not sent to the fallback again.
        {"restatements are never restated", {{{"content", "I would go back."}}}, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script keys reply queues by model name, so only requests for fallback-model draw
        // from this queue.
        const nlohmann::json script = {{"queues", {{"fallback-model", c.replies}}}};
        testsupport::ChatServerProcess server(script);
        ASSERT_TRUE(server.running());
        Config config;
        config.fallbackBaseURL = server.baseUrl("/fb");
        config.fallbackAPIKey = "sk-fallback";
        config.fallbackModel = "fallback-model";
        config.fallbackEnabled = true;
        // The real client is built from the config's model settings with the shared HTTP client,
        // so the requests really cross loopback.
        ModelClient client(config.modelSettings(), platform::sharedHttpClient());

        const auto records = FallbackRestatement(client, true).restate(kUnreadable);

        ASSERT_EQ(records.size(), c.action ? 1u : 0u);
        if (c.action) {
            EXPECT_EQ(records[0].action, c.action);
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        for (const auto& request : requests) {
            EXPECT_EQ(request["path"], "/fb/chat/completions");
            EXPECT_EQ(request["headers"]["Authorization"], "Bearer sk-fallback");
            // The fallback body carries only model, max_tokens, temperature and messages, without
            // the main request's extra sampling fields.
            const nlohmann::json expected = {
                {"model", "fallback-model"},
                {"max_tokens", 4096},
                {"temperature", 0.0},
                {"messages",
                 {{{"role", "system"}, {"content", std::string(kFallbackSystemPrompt)}},
                  {{"role", "user"}, {"content", fallbackUserPrompt(kUnreadable)}}}},
            };
            EXPECT_EQ(request["body"], expected);
        }
    }
}

}  // namespace
}  // namespace tapwright

/*
 * Tests how refused optional request members are recognised and remembered. memberRefusal reads a
 * failed ChatResult's status, service message and start of body. It names which listed member was
 * refused and whether that member should be sent as false. OptionalMembers applies what it has
 * learned to each request body: a member is first sent as false when asked, then left out if
 * refused again.
 */
#include "platform/OptionalMembers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::ChatResult;
using platform::OptionalMembers;

// These are the members that may be changed; other names in a refusal are expected to be ignored.
const std::vector<std::string> kMembers{"enable_thinking", "stream_options"};

// The message is stored only when non-empty, so the 422 case reaches memberRefusal with only the
// body text to go on.
ChatResult refusal(long status, std::string message, std::string bodyStart = {}) {
    ChatResult result;
    result.httpStatus = status;
    if (!message.empty()) result.serviceMessage = std::move(message);
    result.bodyStart = std::move(bodyStart);
    return result;
}

TEST(OptionalMembersTest, RefusalFormsOfRealServices) {
    struct Case {
        const char* name;
        ChatResult result;
        std::optional<std::string> member;
        bool sendFalse;
    };
    // The cases expect no change for status 401, for a member outside kMembers, for a longer name
    // that merely contains a member's name, or for a message that names a member without refusing
    // it. sendFalse is expected only where the service asks for false. With two members named,
    // enable_thinking is expected: it is the first in kMembers, though the message names
    // stream_options first.
    const std::vector<Case> cases = {
        {"OpenAI", refusal(400, "Unrecognized request argument supplied: enable_thinking"), "enable_thinking", false},
        {"OpenAI, two at once", refusal(400, "Unrecognized request arguments supplied: stream_options, enable_thinking"),
         "enable_thinking", false},
        {"OpenAI's newer form", refusal(400, "Unknown parameter: 'stream_options'."), "stream_options", false},
        {"vLLM", refusal(400, "[{'type': 'extra_forbidden', 'loc': ('body', 'enable_thinking'), 'msg': 'Extra inputs "
                              "are not permitted', 'input': True}]"),
         "enable_thinking", false},
        {"FastAPI's 422 without a message",
         refusal(422, "", R"({"detail":[{"type":"extra_forbidden","loc":["body","stream_options"]}]})"),
         "stream_options", false},
        {"JSON Schema", refusal(400, "Additional properties are not allowed ('enable_thinking' was unexpected)"),
         "enable_thinking", false},
        {"Go", refusal(400, "json: unknown field \"enable_thinking\""), "enable_thinking", false},
        {"DashScope wants it false",
         refusal(400, "<400> InternalError.Algo.InvalidParameter: parameter.enable_thinking must be set to false for "
                      "non-streaming calls"),
         "enable_thinking", true},
        {"another status", refusal(401, "Unrecognized request argument supplied: enable_thinking"), std::nullopt, false},
        {"another member", refusal(400, "Unrecognized request argument supplied: top_k"), std::nullopt, false},
        {"inside a longer name", refusal(400, "Unknown parameter: 'enable_thinking_budget'"), std::nullopt, false},
        {"named but not refused", refusal(400, "enable_thinking needs a model that thinks"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto change = platform::memberRefusal(c.result, kMembers);
        EXPECT_EQ(change ? std::optional<std::string>(change->member) : std::nullopt, c.member);
        if (change) {
            EXPECT_EQ(change->sendFalse, c.sendFalse);
        }
    }
}

TEST(OptionalMembersTest, ARefusedMemberStaysChangedAndTheChangesEnd) {
    OptionalMembers members(kMembers);
    nlohmann::json body = {{"model", "m"}, {"enable_thinking", true}, {"stream_options", {{"include_usage", true}}}};
    const auto mustBeFalse = refusal(400, "parameter.enable_thinking must be set to false for non-streaming calls");
    const auto unknown = refusal(400, "Unrecognized request argument supplied: enable_thinking");

    auto sent = body;
    members.applyTo(sent);
    EXPECT_EQ(sent, body) << "a service that takes every member gets the request as it was";
    // The first refusal asks for false, so the member is kept and changed, not dropped.
    const auto first = members.learnFrom(mustBeFalse, sent);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->sendFalse);
    members.applyTo(sent);
    EXPECT_EQ(sent["enable_thinking"], false);
    // Refused even as false: then it is left out, and after that nothing more can change.
    const auto second = members.learnFrom(unknown, sent);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->sendFalse);
    members.applyTo(sent);
    EXPECT_FALSE(sent.contains("enable_thinking"));
    // Once enable_thinking is left out, the same refusal yields nothing more, and stream_options,
    // never refused, is still sent.
    EXPECT_FALSE(members.learnFrom(unknown, sent));
    EXPECT_TRUE(sent.contains("stream_options"));
}

}  // namespace

#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ChatCompletions.h"

namespace platform {

// Request members a service may not know, such as "enable_thinking" and "stream_options": sent as
// long as the service takes them, left out (or sent as false) once it has refused them. One
// instance serves one program's requests to one service for the whole run. Not thread-safe.
class OptionalMembers {
public:
    // What a refusal asked of one member.
    struct Change {
        std::string member;
        bool sendFalse = false;  // the service wants it false; otherwise it is left out
    };

    explicit OptionalMembers(std::vector<std::string> names);

    // The body as the service takes it: refused members left out, those it wants false set to false.
    void applyTo(nlohmann::json& body) const;

    // When the result is a refusal (status 400 or 422) of a member the body carried, as applyTo
    // left it: remembers what to do from now on and says it. None otherwise; also when nothing
    // more can be changed, so that a caller that sends again after each change ends.
    std::optional<Change> learnFrom(const ChatResult& result, const nlohmann::json& sentBody);

private:
    enum class State { asGiven, sendFalse, leftOut };
    std::vector<std::string> names_;
    std::map<std::string, State, std::less<>> states_;
};

// What a refusal says about one of the members, from its message (or, without one, its body):
// that the member is unknown or not permitted, in the forms services use (OpenAI's "Unrecognized
// request argument supplied: X", "Unknown parameter: 'X'", vLLM's and pydantic's "Extra inputs are
// not permitted" with the member in its "loc", JSON Schema's "Additional properties are not
// allowed ('X' was unexpected)", Go's `unknown field "X"`), or that it must be false (DashScope's
// "parameter.X must be set to false ..."). Only for status 400 and 422.
std::optional<OptionalMembers::Change> memberRefusal(const ChatResult& result,
                                                     const std::vector<std::string>& members);

}  // namespace platform

/*
 * Learns from refusals which optional request members to leave out or send as false. memberRefusal
 * looks in a 400 or 422 result's lower-cased message for a member named as a whole word next to a
 * known phrase. learnFrom turns that into a per-member state, and applyTo rewrites later bodies
 * from those states. With bodies as applyTo left them, a state only moves forward (asGiven,
 * sendFalse, leftOut), so repeated refusals end in none.
 */
#include "platform/OptionalMembers.h"

#include <array>

#include "platform/Text.h"

namespace platform {

namespace {

// Words with which services say that a member named next to them has no place in the request.
constexpr std::array<std::string_view, 14> kUnknownForms = {
    "unrecognized request argument", "unrecognized argument", "unrecognized field", "unknown parameter",
    "unknown field",                 "unknown argument",      "unknown name",       "extra inputs are not permitted",
    "extra_forbidden",               "additional properties are not allowed",   "was unexpected",
    "unsupported parameter",         "not permitted",         "unexpected keyword argument",
};
constexpr std::array<std::string_view, 3> kMustBeFalseForms = {"must be set to false", "must be false",
                                                               "only support false"};

// Only lower-case characters count, since the text is lowered first; the names are matched as
// given.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the lower-case text holds the name as a word of its own (not inside a longer name).
bool mentions(std::string_view text, std::string_view name) {
    // In "unknown field stream_options_x", "stream_options" is found but followed by '_', so it is
    // not mentioned.
    for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const bool startsWord = at == 0 || !isNameCharacter(text[at - 1]);
        const auto end = at + name.size();
        const bool endsWord = end == text.size() || !isNameCharacter(text[end]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& forms) {
    for (const auto form : forms) {
        if (text.find(form) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::optional<OptionalMembers::Change> memberRefusal(const ChatResult& result,
                                                     const std::vector<std::string>& members) {
    if (result.httpStatus != 400 && result.httpStatus != 422) return std::nullopt;
    // The service's message is preferred and the body start used without one; lowering lets the
    // phrases match in any case.
    const std::string said = toLowerAscii(result.serviceMessage.value_or(result.bodyStart));
    // The first listed member named in the text decides the result.
    for (const auto& member : members) {
        if (!mentions(said, member)) continue;
        // Must-be-false phrases are checked first, so they win when a message also holds an
        // unknown form.
        if (containsAny(said, kMustBeFalseForms)) return OptionalMembers::Change{member, true};
        if (containsAny(said, kUnknownForms)) return OptionalMembers::Change{member, false};
    }
    return std::nullopt;
}

OptionalMembers::OptionalMembers(std::vector<std::string> names) : names_(std::move(names)) {
    // Every name starts as given; learnFrom's states_.at relies on each name being a key here.
    for (const auto& name : names_) states_.emplace(name, State::asGiven);
}

void OptionalMembers::applyTo(nlohmann::json& body) const {
    for (const auto& [name, state] : states_) {
        const auto member = body.find(name);
        if (member == body.end()) continue;
        if (state == State::leftOut) body.erase(member);
        else if (state == State::sendFalse) *member = false;
    }
}

std::optional<OptionalMembers::Change> OptionalMembers::learnFrom(const ChatResult& result,
                                                                  const nlohmann::json& sentBody) {
    auto change = memberRefusal(result, names_);
    // A refusal of a member the body did not carry changes nothing.
    if (!change || !sentBody.contains(change->member)) return std::nullopt;
    State& state = states_.at(change->member);
    // Only a switch can be sent as false; refused even so, or refused outright, it is left out.
    const auto& value = sentBody.at(change->member);
    // Sending false only helps when true was sent; otherwise the member falls through to being
    // left out.
    if (change->sendFalse && value.is_boolean() && value.get<bool>()) {
        state = State::sendFalse;
        return change;
    }
    // Already left out, nothing more can change, so none ends a caller's resend loop.
    if (state == State::leftOut) return std::nullopt;
    state = State::leftOut;
    change->sendFalse = false;
    return change;
}

}  // namespace platform

#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Terminal.h"
#include "tapwright/parsing/ActionResult.h"
#include "tapwright/phone/Phone.h"

namespace tapwright {

// How one action went: carried out (or needing nothing) or not, why not or the final message, and
// what the phone had to tell on the way, one line each in the order it arose.
struct ActionOutcome {
    bool succeeded = true;
    std::string message;  // why it failed, a finish's final message; empty for an action carried out
    std::vector<std::string> notices;

    static ActionOutcome failed(std::string reason) { return {false, std::move(reason), {}}; }
    // The phone's outcome as the action's: its cause is the message.
    static ActionOutcome of(PhoneOutcome phone) {
        return {phone.done, std::move(phone.cause), std::move(phone.notices)};
    }
};

// Carries out one parsed action on the phone; asks the user on the terminal where needed.
// Questions go to the console stream, answers come from input. Borrows all three.
class ActionExecutor {
public:
    // recordFile, when set, is where the Record actions append their text. maxWaitSeconds caps the
    // Wait the model asks for.
    ActionExecutor(Phone& phone, platform::LineReader& input, std::ostream& console,
                   std::optional<std::string> recordFile = std::nullopt, std::uint32_t maxWaitSeconds = 60);
    virtual ~ActionExecutor() = default;

    // Succeeded when the action was carried out (or needs nothing); the message says why not or
    // holds the final message.
    virtual ActionOutcome execute(const ActionResult& action, std::int64_t screenWidth, std::int64_t screenHeight);

    // Who answers what an action asks of a person, when that is not the terminal (a program whose
    // standard input carries something else). Unset, the console asks and the input answers.
    struct Person {
        // Whether the sensitive operation described may go ahead.
        std::function<bool(const std::string& question)> confirm;
        // Asks for the manual step described (take-over, interaction); true once it is done, false
        // when it was refused or could not be asked: the action then fails with that message.
        std::function<bool(const std::string& request, std::string& refusal)> takeOver;
    };
    void askThrough(Person person) { person_ = std::move(person); }

private:
    ActionOutcome handleLaunch(const ActionResult& action);
    ActionOutcome handleTap(const ActionResult& action);
    ActionOutcome handleType(const ActionResult& action);
    ActionOutcome handleSwipe(const ActionResult& action);
    ActionOutcome handleWait(const ActionResult& action);
    ActionOutcome handleTakeover(const ActionResult& action);
    ActionOutcome handleRecord(const ActionResult& action);
    ActionOutcome handleRecordAndSwipe(const ActionResult& action);
    ActionOutcome handleInteract(const ActionResult& action);

    ActionOutcome handlePointAction(const ActionResult& action,
                                    PhoneOutcome (Phone::*operation)(std::int64_t, std::int64_t));
    // The model's 0..999 grid to pixels; none when a pixel does not fit 64 bits.
    std::optional<Point> toPixels(const Point& relative) const;
    // False when the user answers anything but "y" to the sensitive operation.
    bool confirmed(const std::string& question);
    void readAnswer();

    Phone& phone_;
    platform::LineReader& input_;
    std::ostream& console_;
    std::optional<std::string> recordFile_;
    std::uint32_t maxWaitSeconds_;
    Person person_;
    std::int64_t screenWidth_ = 0;
    std::int64_t screenHeight_ = 0;
};

// The line shown when the record file (-r) cannot be written; the run goes on without it.
//   Warning: cannot write the record file tmp/record.txt: Permission denied
std::string recordFileFailure(std::string_view path, std::string_view reason);

}  // namespace tapwright

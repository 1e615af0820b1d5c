#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/Terminal.h"
#include "tapwright/parsing/ActionResult.h"
#include "tapwright/phone/Phone.h"

namespace tapwright {

// Carries out one parsed action on the phone; asks the user on the terminal where needed.
// Questions go to the console stream, answers come from input. Borrows all three.
class ActionExecutor {
public:
    // recordFile, when set, is where the Record actions append their text. maxWaitSeconds caps the
    // Wait the model asks for.
    ActionExecutor(Phone& phone, platform::LineReader& input, std::ostream& console,
                   std::optional<std::string> recordFile = std::nullopt, std::uint32_t maxWaitSeconds = 60);
    virtual ~ActionExecutor() = default;

    // True when the action was carried out (or needs nothing); lastMessage says why or holds the final message.
    virtual bool execute(const ActionResult& action, std::int64_t screenWidth, std::int64_t screenHeight);

    std::string lastMessage;

private:
    using Handler = bool (ActionExecutor::*)(const ActionResult&);

    bool handleLaunch(const ActionResult& action);
    bool handleTap(const ActionResult& action);
    bool handleType(const ActionResult& action);
    bool handleSwipe(const ActionResult& action);
    bool handleBack(const ActionResult& action);
    bool handleHome(const ActionResult& action);
    bool handleDoubleTap(const ActionResult& action);
    bool handleLongPress(const ActionResult& action);
    bool handleWait(const ActionResult& action);
    bool handleTakeover(const ActionResult& action);
    bool handleRecord(const ActionResult& action);
    bool handleRecordAndSwipe(const ActionResult& action);
    bool handleCallAPI(const ActionResult& action);
    bool handleInteract(const ActionResult& action);

    bool handlePointAction(const ActionResult& action, void (Phone::*operation)(std::int64_t, std::int64_t));
    // The model's 0..999 grid to pixels; none (with lastMessage set) when a pixel does not fit 64 bits.
    std::optional<Point> toPixels(const Point& relative);
    void readAnswer();
    // True when the phone carried out the last operation; otherwise lastMessage says why not.
    bool phoneWentThrough();

    Phone& phone_;
    platform::LineReader& input_;
    std::ostream& console_;
    std::optional<std::string> recordFile_;
    std::uint32_t maxWaitSeconds_;
    std::int64_t screenWidth_ = 0;
    std::int64_t screenHeight_ = 0;
};

// The line shown when the record file (-r) cannot be written; the run goes on without it.
//   Warning: cannot write the record file tmp/record.txt: Permission denied
std::string recordFileFailure(std::string_view path, std::string_view reason);

}  // namespace tapwright

/*
 * Carries out one parsed action at a time on the phone. execute stores the screen size for the
 * call, then sends the action by its kind to a handler. Handlers that take a point turn the
 * model's grid into pixels through toPixels and scale, reject what does not fit, then call the
 * phone, whose outcome becomes the action's through ActionOutcome::of. Questions for a person go
 * to the Person callbacks when set, otherwise to the console, with the answer read from input.
 */
#include "tapwright/phone/ActionExecutor.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/Files.h"
#include "platform/Text.h"

namespace tapwright {

namespace {

// Answers are read the way a 10-byte fgets buffer reads them.
constexpr std::size_t kAnswerChars = 9;

// Failure messages shared by tap, swipe and the other point actions.
constexpr const char* kNoElement = "No element coordinates";
constexpr const char* kMissingSwipe = "Missing swipe coordinates";
constexpr const char* kOutOfRange = "Coordinates out of range";

// Truncates relative / 1000 * size toward zero: 500 on a width of 1080 gives 540, and 999 gives
// 1078.92, so 1078. A negative or oversized grid value still scales; only a result beyond 64 bits
// is refused.
std::optional<std::int64_t> scale(std::int64_t relative, std::int64_t size) {
    double pixel = std::trunc(static_cast<double>(relative) / 1000.0 * static_cast<double>(size));
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Minus 2^63 itself fits, so only values below it are refused.
    if (!std::isfinite(pixel) || pixel >= limit || pixel < -limit) return std::nullopt;
    return static_cast<std::int64_t>(pixel);
}

}  // namespace

// A cap of 0 becomes 1, so the default one-second wait is never cut below what it asks for.
ActionExecutor::ActionExecutor(Phone& phone, platform::LineReader& input, std::ostream& console,
                               std::optional<std::string> recordFile, std::uint32_t maxWaitSeconds)
    : phone_(phone),
      input_(input),
      console_(console),
      recordFile_(std::move(recordFile)),
      maxWaitSeconds_(std::max<std::uint32_t>(maxWaitSeconds, 1)) {}

// Stored before dispatch because toPixels reads these fields; each call replaces the previous
// size.
ActionOutcome ActionExecutor::execute(const ActionResult& action, std::int64_t screenWidth,
                                     std::int64_t screenHeight) {
    screenWidth_ = screenWidth;
    screenHeight_ = screenHeight;

    // A finish is answered before the action name is looked at; without a message its text is
    // "Task completed".
    if (action.isFinish) return {true, action.message.value_or("Task completed"), {}};
    if (!action.action) return ActionOutcome::failed("No action specified");
    switch (action.kind()) {
        case ActionKind::Launch: return handleLaunch(action);
        case ActionKind::Tap: return handleTap(action);
        case ActionKind::Type:
        case ActionKind::TypeName: return handleType(action);
        case ActionKind::Swipe: return handleSwipe(action);
        case ActionKind::Back: return ActionOutcome::of(phone_.pressBack());
        case ActionKind::Home: return ActionOutcome::of(phone_.pressHome());
        case ActionKind::DoubleTap: return handlePointAction(action, &Phone::doubleTap);
        case ActionKind::LongPress: return handlePointAction(action, &Phone::longPress);
        case ActionKind::Wait: return handleWait(action);
        case ActionKind::TakeOver: return handleTakeover(action);
        case ActionKind::Record: return handleRecord(action);
        case ActionKind::RecordAndSwipe: return handleRecordAndSwipe(action);
        // Succeeds without touching the phone.
        case ActionKind::CallAPI: return {};
        case ActionKind::Interact: return handleInteract(action);
        // A finish is told by isFinish alone; the name without it is no action the phone knows.
        case ActionKind::Finish:
        case ActionKind::Unknown: break;
    }
    // action.action is known to be set here, since its absence was refused above.
    return ActionOutcome::failed("Unknown action: " + *action.action);
}

std::optional<Point> ActionExecutor::toPixels(const Point& relative) const {
    auto x = scale(relative[0], screenWidth_);
    auto y = scale(relative[1], screenHeight_);
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

// The line is thrown away: this only waits for Enter or the end of input.
void ActionExecutor::readAnswer() { (void)input_.readLine(kAnswerChars); }

ActionOutcome ActionExecutor::handleLaunch(const ActionResult& action) {
    if (!action.app) return ActionOutcome::failed("No app specified");
    return ActionOutcome::of(phone_.launchApp(*action.app));
}

bool ActionExecutor::confirmed(const std::string& question) {
    // With a confirm callback set, nothing is printed and input is not read.
    if (person_.confirm) return person_.confirm(question);
    // Only an answer that trims and lowercases to exactly "y" confirms: " Y " does, "yes" does
    // not.
    console_ << "Sensitive operation: " << question << "\n"
             << "Confirm? (Y/N): " << std::flush;
    // At end of input nobody can answer; the tap goes ahead, as callers that run unattended
    // rely on, but not unsaid.
    if (auto answer = input_.readLine(kAnswerChars)) return platform::toLowerAscii(platform::trim(*answer)) == "y";
    console_ << "\nStandard input is closed: the sensitive operation goes ahead without confirmation\n" << std::flush;
    return true;
}

ActionOutcome ActionExecutor::handleTap(const ActionResult& action) {
    if (!action.element) return ActionOutcome::failed(kNoElement);
    auto point = toPixels(*action.element);
    if (!point) return ActionOutcome::failed(kOutOfRange);
    // The question comes only after the point is known to fit, so a tap that cannot happen is
    // never confirmed. A tap without a message asks nothing.
    if (action.message && !confirmed(*action.message)) return ActionOutcome::failed("User cancelled");
    return ActionOutcome::of(phone_.tap((*point)[0], (*point)[1]));
}

ActionOutcome ActionExecutor::handleType(const ActionResult& action) {
    if (!action.text) return ActionOutcome::failed("No text specified");
    return ActionOutcome::of(phone_.inputText(*action.text));
}

ActionOutcome ActionExecutor::handleSwipe(const ActionResult& action) {
    if (!action.start || !action.end) return ActionOutcome::failed(kMissingSwipe);
    auto from = toPixels(*action.start);
    auto to = toPixels(*action.end);
    if (!from || !to) return ActionOutcome::failed(kOutOfRange);
    return ActionOutcome::of(phone_.swipe((*from)[0], (*from)[1], (*to)[0], (*to)[1]));
}

// Shared by DoubleTap and LongPress through a member pointer; unlike a tap, these never ask for
// confirmation.
ActionOutcome ActionExecutor::handlePointAction(const ActionResult& action,
                                                PhoneOutcome (Phone::*operation)(std::int64_t, std::int64_t)) {
    if (!action.element) return ActionOutcome::failed(kNoElement);
    auto point = toPixels(*action.element);
    if (!point) return ActionOutcome::failed(kOutOfRange);
    return ActionOutcome::of((phone_.*operation)((*point)[0], (*point)[1]));
}

// Only the first space-separated word counts, and its unit is ignored. For example, "5 seconds"
// waits 5, while "0 seconds" or "soon" waits 1. "300 seconds" with a cap of 60 waits 60 and says
// so on the console.
ActionOutcome ActionExecutor::handleWait(const ActionResult& action) {
    auto duration = action.duration.value_or("1 seconds");
    auto pieces = platform::split(duration, " ");
    auto first = pieces.empty() ? std::string() : pieces.front();
    std::uint32_t seconds = 1;
    if (auto n = platform::parseInt64(first); n && *n > 1) {
        // The model may ask for anything; the agent must not sit out a wait nobody meant.
        if (*n > static_cast<std::int64_t>(maxWaitSeconds_)) {
            seconds = maxWaitSeconds_;
            console_ << "Wait shortened from " << *n << " to " << seconds << " seconds\n" << std::flush;
        } else {
            seconds = static_cast<std::uint32_t>(*n);
        }
    }
    return ActionOutcome::of(phone_.wait(seconds));
}

ActionOutcome ActionExecutor::handleTakeover(const ActionResult& action) {
    if (person_.takeOver) {
        std::string refusal;
        // The callback fills refusal when it returns false, and that text becomes the failure
        // message.
        if (person_.takeOver(action.message.value_or("User intervention required"), refusal)) return {};
        return ActionOutcome::failed(refusal);
    }
    console_ << action.message.value_or("User intervention required") << "\n"
             << "Press Enter after completing manual operation...\n"
             << std::flush;
    readAnswer();
    return {};
}

ActionOutcome ActionExecutor::handleInteract(const ActionResult&) {
    if (person_.takeOver) {
        std::string refusal;
        if (person_.takeOver("User interaction required", refusal)) return {};
        return ActionOutcome::failed(refusal);
    }
    console_ << "User interaction required. Press Enter to continue...\n" << std::flush;
    readAnswer();
    return {};
}

ActionOutcome ActionExecutor::handleRecord(const ActionResult& action) {
    // Without a record file, the action succeeds and writes nothing.
    if (!recordFile_) return {};
    // A failed write only prints a warning, and the action still succeeds. A missing message
    // appends an empty line.
    if (auto written = platform::appendToFile(*recordFile_, action.message.value_or("") + "\n"); !written)
        console_ << recordFileFailure(*recordFile_, written.error) << "\n";
    return {};
}

ActionOutcome ActionExecutor::handleRecordAndSwipe(const ActionResult& action) {
    // The record step always succeeds, so the swipe's outcome alone decides the result, and its
    // text is written even when the swipe is then refused.
    handleRecord(action);
    return handleSwipe(action);
}

std::string recordFileFailure(std::string_view path, std::string_view reason) {
    return "Warning: cannot write the record file " + std::string(path) + ": " + std::string(reason);
}

}  // namespace tapwright

#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tapwright/parsing/ActionResult.h"
#include "tapwright/replay/ReplayBook.h"
#include "tapwright/replay/ScreenSignature.h"

namespace tapwright {

// Replays the steps of a task that earlier runs finished, where the screen shows that the step is
// the same, so that the model is asked only where the screen is new; and records each finished
// run for the next. One per run, driven by the step loop:
//
//   beforeStep   with the step's screen and app: the recorded action to carry out instead of asking
//                the model, when the screen matches the one recorded before the same step (layout,
//                and closely around the action's point) and the action only navigates: Tap without
//                a confirmation, Double Tap, Long Press, Swipe, Back, Home, Launch, Wait, and a
//                finish whose message does not depend on the screen (the screen's content is the
//                recorded one, or the model already gave that message again on other content).
//                Record, RecordAndSwipe, Type, Take_over, Interact and anything else go to the model.
//   afterStep    with the action carried out, whoever chose it: a model's answer that agrees with
//                the recorded one keeps the path; one that differs leaves it.
//   stepFailed   when the step's action failed: a replayed one leaves the path.
//   endRun       saves the run when it finished: the first path of a task, or a further one when
//                this run needed the model on the way (at most ReplayBook::kMaxPaths); a run that
//                followed a recorded path only marks its confirmed finishes.
//
// Once the screen differs from every recorded path, or the model answers otherwise, the model takes
// every remaining step of the run. A recording of another app version is not used.
// Console lines (at most one a run): the recording cannot be read, or was made with another version.
class Replayer {
public:
    // The version name of an installed package, when the phone can tell.
    using VersionLookup = std::function<std::optional<std::string>(const std::string& package)>;

    Replayer(std::string directory, std::string task, VersionLookup versionOf, std::ostream& console);

    struct Decision {
        std::optional<ActionResult> action;  // the recorded action to carry out; none: ask the model
        std::optional<ScreenCheck> check;    // how the screen compared, when a recording was there
    };
    // `screen` is none when the screenshot could not be read as a picture: then the run is neither
    // replayed nor recorded.
    Decision beforeStep(const std::optional<ScreenSignature>& screen, const std::string& app,
                        const std::string& package);
    void afterStep(const ActionResult& action);
    void stepFailed();
    void endRun(bool finished);

    // Said once when a recording cannot be used.
    static std::string unreadableLine(std::string_view reason);
    static std::string otherVersionLine(std::string_view package, std::string_view recorded, std::string_view now);
    static std::string unwritableLine(std::string_view path, std::string_view reason);

private:
    const std::string* versionOfPackage(const std::string& package);
    bool replayable(const RecordedStep& step, const ScreenCheck& check) const;
    static bool agrees(const ActionResult& recorded, const ActionResult& answer);
    void say(const std::string& line);

    std::string directory_;
    std::string task_;
    VersionLookup versionOf_;
    std::ostream& console_;
    bool loaded_ = false;
    bool said_ = false;
    bool unrecordable_ = false;
    bool diverged_ = false;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<RecordedPath> paths_;
    std::vector<std::size_t> candidates_;  // paths still followed, by index into paths_
    std::size_t position_ = 0;             // steps carried out so far
    // The step under way: its screen and app, and whether it was replayed or how its screen compared.
    std::optional<RecordedStep> current_;
    bool currentReplayed_ = false;
    bool currentSameContent_ = false;
    std::map<std::string, std::optional<std::string>> versions_;  // asked once a run
    RecordedPath run_;                                         // this run's steps
    std::set<std::pair<std::size_t, std::size_t>> confirmations_;  // (path, step) finishes confirmed
    std::set<std::pair<std::size_t, std::size_t>> varying_;        // (path, step) finishes answered otherwise
};

}  // namespace tapwright

#include "tapwright/replay/Replayer.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Files.h"

namespace tapwright {

namespace {

// Actions that only move about the app; whatever reads, writes or asks the user goes to the model.
bool onlyNavigates(const ActionResult& action) {
    static const std::set<std::string, std::less<>> kNavigation{"Tap",  "Double Tap", "Long Press", "Swipe",
                                                                "Back", "Home",       "Launch",     "Wait"};
    if (!action.action || !kNavigation.count(*action.action)) return false;
    // A tap with a message is a sensitive one, confirmed by the user each time.
    return !action.message;
}

// Where the action acts on the screen, for the close look around it.
std::optional<Point> targetOf(const ActionResult& action) {
    if (action.element) return action.element;
    return action.start;
}

// Points the model gives for the same element differ by a few units from one answer to the next.
constexpr std::int64_t kPointTolerance = 20;

bool nearby(const std::optional<Point>& a, const std::optional<Point>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return std::llabs((*a)[0] - (*b)[0]) <= kPointTolerance && std::llabs((*a)[1] - (*b)[1]) <= kPointTolerance;
}

}  // namespace

Replayer::Replayer(std::string directory, std::string task, VersionLookup versionOf, std::ostream& console)
    : directory_(std::move(directory)), task_(std::move(task)), versionOf_(std::move(versionOf)), console_(console) {}

std::string Replayer::unreadableLine(std::string_view reason) {
    return "Warning: replay ignored, cannot read " + std::string(reason);
}

std::string Replayer::otherVersionLine(std::string_view package, std::string_view recorded, std::string_view now) {
    return "Warning: replay ignored, recorded with " + std::string(package) + " " + std::string(recorded) +
           ", the phone has " + std::string(now);
}

std::string Replayer::unwritableLine(std::string_view path, std::string_view reason) {
    return "Warning: cannot write the replay folder " + std::string(path) + ": " + std::string(reason);
}

void Replayer::say(const std::string& line) {
    if (said_) return;
    said_ = true;
    console_ << line << "\n";
}

const std::string* Replayer::versionOfPackage(const std::string& package) {
    if (package.empty()) return nullptr;
    auto it = versions_.find(package);
    if (it == versions_.end()) it = versions_.emplace(package, versionOf_ ? versionOf_(package) : std::nullopt).first;
    return it->second ? &*it->second : nullptr;
}

Replayer::Decision Replayer::beforeStep(const std::optional<ScreenSignature>& screen, const std::string& app,
                                        const std::string& package) {
    current_.reset();
    currentReplayed_ = false;
    currentSameContent_ = false;
    if (!screen || unrecordable_) {
        unrecordable_ = true;
        return {};
    }
    if (!loaded_) {
        loaded_ = true;
        width_ = screen->width;
        height_ = screen->height;
        auto loaded = ReplayBook::load(directory_, task_, width_, height_);
        if (loaded.problem) {
            say(unreadableLine(*loaded.problem));
            // A file that is there but unusable is left as it is, never written over.
            unrecordable_ = true;
        }
        paths_ = std::move(loaded.paths);
        for (std::size_t i = 0; i < paths_.size(); ++i) candidates_.push_back(i);
    }
    if (screen->width != width_ || screen->height != height_) {
        // The screen turned (or the phone changed) within the run: its steps fit no recording.
        unrecordable_ = true;
        return {};
    }
    current_ = RecordedStep{{}, app, package, *screen, false, false};
    if (const auto* version = versionOfPackage(package)) run_.versions[package] = *version;
    if (diverged_ || candidates_.empty()) return {};

    Decision decision;
    std::vector<std::size_t> matching;
    for (std::size_t index : candidates_) {
        const RecordedPath& path = paths_[index];
        if (position_ >= path.steps.size()) continue;
        const RecordedStep& recorded = path.steps[position_];
        if (auto it = path.versions.find(package); it != path.versions.end()) {
            const auto* now = versionOfPackage(package);
            if (now && *now != it->second) {
                say(otherVersionLine(package, it->second, *now));
                continue;
            }
        }
        if (recorded.app != app) continue;
        const ScreenCheck check = checkScreen(recorded.screen, *screen, targetOf(recorded.action));
        if (!decision.check || (check.matches() && !decision.check->matches())) decision.check = check;
        if (check.matches()) matching.push_back(index);
    }
    candidates_ = std::move(matching);
    if (candidates_.empty()) {
        // A screen no recording showed here: the model takes it from here to the end.
        diverged_ = true;
        return decision;
    }
    const RecordedStep& chosen = paths_[candidates_.front()].steps[position_];
    const ScreenCheck check = checkScreen(chosen.screen, *screen, targetOf(chosen.action));
    decision.check = check;
    currentSameContent_ = check.sameContent();
    if (replayable(chosen, check)) {
        decision.action = chosen.action;
        currentReplayed_ = true;
    }
    return decision;
}

bool Replayer::replayable(const RecordedStep& step, const ScreenCheck& check) const {
    if (step.action.isFinish) return step.confirmed || check.sameContent();
    if (!onlyNavigates(step.action)) return false;
    // A tap picks out an element, which the close look around it confirms. A swipe picks nothing:
    // it moves on from what the screen shows (past an image, down a list), so it is replayed only
    // where the content is the recorded one.
    if (step.action.action == "Swipe") return check.sameContent();
    return true;
}

bool Replayer::agrees(const ActionResult& recorded, const ActionResult& answer) {
    if (recorded.action != answer.action || recorded.isFinish != answer.isFinish) return false;
    if (recorded.isFinish) return true;  // its message is compared where it matters, in afterStep
    if (!nearby(recorded.element, answer.element) || !nearby(recorded.start, answer.start) ||
        !nearby(recorded.end, answer.end))
        return false;
    // What is typed or launched is the step itself; what is recorded is the screen's content.
    return recorded.text == answer.text && recorded.app == answer.app;
}

void Replayer::afterStep(const ActionResult& action) {
    if (!current_) return;
    current_->action = action;
    run_.steps.push_back(std::move(*current_));
    current_.reset();
    if (!diverged_ && !candidates_.empty()) {
        std::vector<std::size_t> agreeing;
        for (std::size_t index : candidates_) {
            const RecordedStep& recorded = paths_[index].steps[position_];
            if (!agrees(recorded.action, action)) continue;
            if (action.isFinish && !currentReplayed_) {
                if (recorded.action.message != action.message) {
                    // Another message on a screen of the same layout: the message reads the screen.
                    varying_.insert({index, position_});
                    run_.steps.back().varies = true;
                    continue;
                }
                // The same message on other content: it does not depend on the screen.
                if (!currentSameContent_ && !recorded.confirmed && !recorded.varies)
                    confirmations_.insert({index, position_});
            }
            agreeing.push_back(index);
        }
        candidates_ = std::move(agreeing);
        if (candidates_.empty()) diverged_ = true;
    }
    ++position_;
}

void Replayer::stepFailed() {
    if (currentReplayed_) diverged_ = true;
    current_.reset();
    currentReplayed_ = false;
}

void Replayer::endRun(bool finished) {
    if (!finished || unrecordable_ || !loaded_ || run_.steps.empty()) return;
    std::vector<RecordedPath> paths = paths_;
    if (paths.empty()) {
        paths.push_back(run_);
    } else if (diverged_) {
        // A path that needed the model is kept beside the others, never in place of one.
        if (paths.size() >= ReplayBook::kMaxPaths) return;
        paths.push_back(run_);
    } else if (confirmations_.empty() && varying_.empty()) {
        return;
    }
    for (const auto& [path, step] : confirmations_) paths[path].steps[step].confirmed = true;
    for (const auto& [path, step] : varying_) {
        paths[path].steps[step].varies = true;
        paths[path].steps[step].confirmed = false;
    }
    if (auto saved = ReplayBook::save(directory_, task_, width_, height_, paths); !saved) {
        say(unwritableLine(directory_, saved.error));
    }
}

}  // namespace tapwright

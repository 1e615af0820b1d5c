#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "tapwright/parsing/ActionResult.h"
#include "tapwright/replay/ScreenSignature.h"

namespace tapwright {

// One step of a finished run, as replay needs it: the action exactly as carried out (with the
// model's reasoning and action text, which the conversation shows the model again), the app in
// front and the screen before it. The screen after a step is the next step's screen before.
struct RecordedStep {
    ActionResult action;
    std::string app;      // display name, as the model was told
    std::string package;  // empty when the foreground is not a known app
    ScreenSignature screen;
    // For a finish: the model gave the same message again on a screen with other content, so the
    // message does not depend on what the screen shows...
    bool confirmed = false;
    // ...or it gave another message there, so it does, and is never replayed on other content.
    bool varies = false;
};

// The steps of one run that finished, and the versions of the apps it went through (when known).
struct RecordedPath {
    std::map<std::string, std::string> versions;  // package -> version name
    std::vector<RecordedStep> steps;
};

// The replay folder: one file per task and screen size, "<16 hex digits>.json", holding the task,
// the size and up to kMaxPaths recorded paths (the first run's, then those of runs that needed the
// model on the way and finished). Files are replaced whole and atomically, private to the user
// (they hold screens' contents, as the trace does).
namespace ReplayBook {

inline constexpr std::size_t kMaxPaths = 4;

std::string fileName(std::string_view task, std::uint32_t width, std::uint32_t height);

struct Loaded {
    std::vector<RecordedPath> paths;  // none when there is no file for the task
    // Why a file that is there cannot be used, for one console line; none when all went well or
    // there was no file.
    std::optional<std::string> problem;
};
Loaded load(const std::string& directory, std::string_view task, std::uint32_t width, std::uint32_t height);
// Creates the folder (and its parents) when missing.
platform::FileResult save(const std::string& directory, std::string_view task, std::uint32_t width,
                          std::uint32_t height, const std::vector<RecordedPath>& paths);

}  // namespace ReplayBook

}  // namespace tapwright

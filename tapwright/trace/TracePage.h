#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tapwright {

// The HTML pages of a trace, made from what its JSON files hold (TraceWriter's run.json and
// step-NNN.json), so that a page never shows more or less than the files beside it. Pure: no I/O.
// The pages need nothing but the screenshots beside them: inline CSS, no scripts, no network.
// Every text is escaped: model replies are untrusted. Members of the wrong type are passed over.
// The labels are Chinese, as the console's are.

// A long text (reasoning, reply, message) is shown up to this many bytes; the step's JSON file,
// which the page links to, holds it whole. The page of a run thus grows with its steps, never with
// what a model chose to send.
inline constexpr std::size_t kShownTextBytes = 4096;

// One step as the run page shows it: its row and its thumbnail in the overview strip. Rendered
// once, when the step is recorded, so that rewriting the page costs the same at every step.
struct RenderedStep {
    bool succeeded = false;
    std::int64_t number = 0;
    std::string thumbnail;     // up to the step's number; the page may add a count after it
    std::string thumbnailEnd;  // closes it
    std::string row;
    // A failed step's action and cause: consecutive steps with the same key are shown as one.
    std::string repeatKey;
};
RenderedStep renderStep(const nlohmann::json& step, std::size_t index);

// One run: the task (or, for a task of a group, its stage) and outcome on top with an overview strip
// (a thumbnail per step, coloured by its outcome, linking to its row), then one row per step with
// its screenshot (a link to the full-size file) and the tapped point or swipe drawn over it.
// Consecutive failed steps with the same action and cause show as one, with their count. `runDirectory` (absolute; may be
// empty) places the link to the run's group page.
std::string renderRunPageFromRows(const nlohmann::json& run, const std::vector<RenderedStep>& steps,
                                  std::string_view runDirectory = {});
std::string renderRunPage(const nlohmann::json& run, const std::vector<nlohmann::json>& steps,
                          std::string_view runDirectory = {});

struct ListedRun {
    std::string folder;  // the run's folder name inside the trace folder
    nlohmann::json run;  // its run.json
};

// The list of runs, newest first (by their start time, then by folder name). Each run is titled by
// the first sentence of its task, with the whole task folded under it; the runs of one group (a
// shopping run) stand together under the group's title, oldest first, labelled by their stage.
// `listDirectory` (absolute; may be empty) places the links to group pages.
std::string renderRunList(std::vector<ListedRun> runs, std::string_view listDirectory = {});

}  // namespace tapwright

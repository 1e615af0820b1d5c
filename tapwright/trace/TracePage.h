#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tapwright {

// The HTML pages of a trace, made from what its JSON files hold (TraceWriter's run.json and
// step-NNN.json), so that a page never shows more or less than the files beside it. Pure: no I/O.
// The pages need nothing but the screenshots beside them: inline CSS, no scripts, no network.
// Every text is escaped: model replies are untrusted. Members of the wrong type are passed over.

// One run: the task and outcome on top, then one row per step with its screenshot and the tapped
// point or swipe drawn over it.
std::string renderRunPage(const nlohmann::json& run, const std::vector<nlohmann::json>& steps);

struct ListedRun {
    std::string folder;  // the run's folder name inside the trace folder
    nlohmann::json run;  // its run.json
};

// The list of runs, newest first (by their start time, then by folder name).
std::string renderRunList(std::vector<ListedRun> runs);

}  // namespace tapwright

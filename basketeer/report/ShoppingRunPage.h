#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "platform/TokenUsage.h"

namespace basketeer {

// One agent task as the shopping run's page shows it: what this program saw of it and, when the
// agent kept a trace, what its run.json says.
struct ShoppingTaskView {
    std::string stage;        // the name the console gave it
    std::string instruction;
    bool succeeded = false;
    bool interrupted = false;
    std::string error;        // why it failed, as this program saw it
    std::int64_t durationMs = 0;
    std::optional<platform::TokenUsage> tokens;
    std::optional<std::string> runFolder;  // absolute; its index.html is the run's page
    // From the run's record, when there is one.
    std::string outcome;                   // "finished", "failed", ...
    std::string cause;                     // the agent's closing message or its failure's cause
    std::optional<std::int64_t> steps;
    std::int64_t failedSteps = 0;
    std::optional<std::string> lastScreenshot;  // absolute
    // Where the agent's time went, summed over its steps (run.json's timings); none without a trace.
    std::optional<std::int64_t> screenshotMs;
    std::optional<std::int64_t> modelMs;
    std::optional<std::int64_t> actionMs;  // the phone's actions, the waits after them included
};

// A candidate visited in the detail stage: its tasks, a picture of its page and where it ranked.
struct ShoppingProductView {
    std::string name;
    bool fromCache = false;  // no visit: its details were cached
    std::vector<ShoppingTaskView> tasks;
    std::optional<std::string> thumbnail;  // absolute path of a screenshot of its page
    std::optional<std::int64_t> rank;
    std::string price;
    std::optional<double> score;
};

struct ShoppingStageView {
    std::string name;               // as the console's section header names it
    bool analysis = false;          // a stage of the analysis model, not of the phone
    std::string note;               // what it found, in a line; may be empty
    std::vector<ShoppingTaskView> tasks;
    bool showsProducts = false;     // the detail stage: the products follow its tasks
};

// What an analysis stage decided about one product.
struct ProductVerdict {
    std::string name;
    bool kept = true;     // filtering: kept or dropped; evaluation: ranked
    std::string note;     // "排名 1 · 88.0 分"; may be empty
    std::string reason;   // the model's reason; may be empty
};

// An analysis stage's request: what it decided, how long it took and what it spent. The page shows
// the first under the first analysis stage (filtering), the second under the next (evaluation).
struct AnalysisStageFacts {
    std::vector<ProductVerdict> products;
    std::int64_t durationMs = 0;
    std::optional<platform::TokenUsage> tokens;
};

// The whole shopping run: what was searched for, each stage in order with its agent tasks, each
// product with its visit, and the result.
struct ShoppingRunContent {
    std::string searchKeyword;
    std::string preferences;
    std::string deliveryOption;  // empty when none was chosen
    std::chrono::system_clock::time_point startedAt;
    std::int64_t durationMs = 0;
    std::optional<std::string> tokenSummary;  // the run's token line, when it has one
    int exitStatus = 0;
    std::string summary;                      // the ranking's summary, when it got that far
    std::vector<ShoppingStageView> stages;
    std::vector<ShoppingProductView> products;
    std::optional<std::string> reportPage;    // absolute path of the report page, when one is written
    std::optional<std::string> runList;       // absolute path of the agent's list of runs, when it keeps one
    std::vector<AnalysisStageFacts> analysis = {};  // filtering, then evaluation, as far as the run got
};

// The parts of a run's time for its bar: the agent's model calls, screenshots, actions and the rest
// of its runs (start-up, the pauses between steps), then the analysis model. Summed over the tasks
// that kept a trace: with several phones at once the parts add up to more than the run's wall time.
struct TimePart {
    const char* key;    // "model", "screenshot", "action", "other", "analysis": the segment's class
    const char* label;  // as the page names it
    std::int64_t ms = 0;
};
std::vector<TimePart> timeParts(const ShoppingRunContent& content);

// The run's ending in plain words: "完成", "已中断", or where it stopped and why.
std::string endingText(const ShoppingRunContent& content);

// Fills each traced task's step timings from its run.json, where the agent sums them.
void readTaskTimings(ShoppingRunContent& content);

// The page, for a file in `pageDirectory` (absolute): self-contained, every text escaped, links
// relative to it. Pure.
std::string renderShoppingRunPage(const ShoppingRunContent& content, std::string_view pageDirectory);

// Writes it at `path` (absolute), creating its folder, by atomic replace; private, as it shows what
// the phone showed. The tasks' timings are read from their traces first.
platform::FileResult writeShoppingRunPage(const std::string& path, ShoppingRunContent content);

// "2026-12-13 05:46:40", local time.
std::string localDateTime(std::chrono::system_clock::time_point time);
// "850 毫秒", "12.5 秒", "3 分 05 秒".
std::string durationText(std::int64_t ms);

}  // namespace basketeer

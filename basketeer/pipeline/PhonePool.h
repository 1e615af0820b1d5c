#pragma once
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/analysis/Product.h"
#include "basketeer/phone/LoggingTaskRunner.h"
#include "basketeer/phone/PhoneTaskRunner.h"
#include "basketeer/pipeline/DetailStage.h"
#include "platform/Clock.h"

namespace basketeer {

// A shopping run on several phones at once ([vision] devices with two or more serials). The search
// runs on the first phone as on one; meanwhile the others are brought to the same result list
// (PhonePreparation), and the product pages are then shared out among all of them
// (fetchDetailsOnPhones). Each phone works on a thread of its own, one task at a time, and writes
// only to its own output; the calling thread alone prints, keeps the product cache and the log.

// One phone of such a run.
struct PoolPhone {
    std::string name;            // its serial, as the console names it
    PhoneTaskRunner& runner;     // runs its tasks, writing the agent's output to `output` only
    std::ostringstream& output;  // read back and emptied by the stage, a block at a time
};

// Why a phone cannot go on after this task: the cause of a task whose agent had no picture of the
// phone (adb gone, the phone unplugged; see TaskResult::phoneGone). None when the task succeeded,
// was interrupted or failed for another reason (a model error, a page not found): the phone is
// still there for the next task.
std::optional<std::string> phoneFailure(const TaskResult& result);

// The console's lines about the phones, without the newline.
std::string phoneLine(std::string_view name);                          // " 手机: SERIAL"
std::string progressLine(std::size_t done, std::size_t total);         // "进度: 已完成 2/6"
std::string phoneLeavesLine(std::string_view name, std::string_view cause);  // "⚠ 手机 SERIAL 出错，不再使用: CAUSE"
std::string preparationLine(std::string_view name);                    // "[手机 SERIAL] 进入搜索页并搜索"

// Brings phones to the result list of a search (enter the search page, search), each on a thread
// of its own, from construction on. outcome(i) waits for phone i (each from one thread only); the
// destructor waits for all of them, so nothing runs on once the run ends, however it ends.
class PhonePreparation {
public:
    struct Outcome {
        bool ready = false;          // on the result list
        bool interrupted = false;    // Ctrl-C during its tasks
        bool serviceRefused = false; // a standing refusal of the model service (TaskResult::serviceRefused)
        std::string cause;           // why it is not ready, when it failed
        std::string block;           // what it printed
        std::vector<AgentRun> runs;  // its agent tasks
    };

    // `group`: the shopping run's, for the agents' traces.
    PhonePreparation(const std::vector<PoolPhone>& phones, std::string keyword, std::string deliveryOption,
                     std::optional<runrecord::RunGroup> group = std::nullopt);
    ~PhonePreparation();
    PhonePreparation(const PhonePreparation&) = delete;
    PhonePreparation& operator=(const PhonePreparation&) = delete;

    // Phone i's outcome, once its tasks have ended.
    const Outcome& outcome(std::size_t i);

private:
    struct Work;
    std::unique_ptr<Work> work_;
};

// The detail stage on several phones: products served from the cache first, in list order; then
// every other product goes to the next free phone. The first phone starts at once; phone i + 1
// joins when `preparation` (none: at once) has brought it to the result list, its block printed
// then, or is named as failed and never joins. Each product's block (its "[i/n] name" line,
// the phone's line, the visit as on one phone) is printed whole when it is done, followed by the
// progress line. A phone that fails (see phoneFailure) is named once and leaves; the product it
// was on goes back to the others. With no phone left the products not visited keep their details
// as they were, as after failed visits on one phone. Ctrl-C stops every phone's task, and a standing
// refusal of the model service on any phone lets no phone start another; the stage returns once
// all have ended. Products get their details in list order, so what follows is the
// same as after one phone; each visit's agent runs are appended to `log` whole, in the order the
// visits ended.
StageEnd fetchDetailsOnPhones(const std::vector<PoolPhone>& phones, PhonePreparation* preparation,
                              std::vector<Product>& products, std::ostream& console, const std::string& cacheDir,
                              platform::Clock& clock, LoggingTaskRunner& log);

}  // namespace basketeer

#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/analysis/Product.h"
#include "basketeer/analysis/Recommendation.h"
#include "basketeer/phone/AgentRunLog.h"
#include "basketeer/report/ShoppingRunPage.h"

namespace basketeer {

// Names each agent task by its stage as the console shows it, from the instruction: the search
// stage's sections ("进入搜索页", "搜索商品", ...) and, in the detail stage, the step of a visit,
// after the number and name of the product it belongs to ("2/5 MM 希腊式酸奶 · 进入商品信息页面"). Reads the candidates as they
// are when a task is named: they are known from the detail stage on.
class TaskStageNames {
public:
    TaskStageNames(std::string keyword, std::string deliveryOption, const std::vector<Product>& candidates)
        : keyword_(std::move(keyword)), deliveryOption_(std::move(deliveryOption)), candidates_(&candidates) {}
    std::string operator()(const std::string& instruction);

private:
    std::string keyword_;
    std::string deliveryOption_;
    const std::vector<Product>* candidates_;
    std::string product_;  // "2/5 MM 希腊式酸奶 · ", the product being visited
};

// What the shopping run's page is made of: the agent tasks in the order they ran (those before
// `searchRunCount` belong to the search stage, the rest to the detail stage), the candidates and
// the ranking. Each task with a trace folder is completed from its run.json.
struct ShoppingRunFacts {
    const std::vector<AgentRun>& runs;
    std::size_t searchRunCount;              // all runs, when the search stage never ended
    bool filtered;                           // the candidates were chosen
    bool detailsFetched;                     // the detail stage ran to its end
    bool evaluated;
    const std::vector<Product>& candidates;
    std::size_t filteredOutCount;
    const Recommendation& recommendation;
};
std::vector<ShoppingStageView> shoppingStages(const ShoppingRunFacts& facts, std::vector<ShoppingProductView>& products);

// Where the shopping run's page goes: beside the report page ("report.html" gives
// "report-run.html"), else in the agent's trace folder ("shopping-<id>.html"); none with neither.
std::optional<std::string> shoppingRunPagePath(const std::optional<std::string>& reportPage,
                                               const std::optional<std::string>& traceDirectory,
                                               std::string_view runId);

// "20261213-054640-4242": the run's local start and process id, as the agent names its runs.
std::string shoppingRunId(std::chrono::system_clock::time_point startedAt, long processId);

// The path made absolute against the working directory.
std::string absolutePath(const std::string& path);

}  // namespace basketeer

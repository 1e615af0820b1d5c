#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/analysis/Product.h"
#include "basketeer/analysis/Recommendation.h"
#include "basketeer/phone/LoggingTaskRunner.h"
#include "basketeer/report/ShoppingRunPage.h"

namespace basketeer {

// The detail stage's runs, from `from` on, by the product each worked on, in the order they ran.
// Runs of no product are left out.
std::map<std::string, std::vector<const AgentRun*>> runsByProduct(const std::vector<AgentRun>& runs, std::size_t from);

// What the shopping run's page is made of: the agent tasks in the order they ran (those before
// `searchRunCount` belong to the search stage, the rest to the detail stage), the candidates and
// the ranking. Each task with a trace folder is completed from its run.json; a task of the detail
// stage goes under the product it worked on.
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
// "report-run.html"), else in the agent's trace folder (shoppingRunPageName); none with neither.
std::optional<std::string> shoppingRunPagePath(const std::optional<std::string>& reportPage,
                                               const std::optional<std::string>& traceDirectory,
                                               std::string_view runId);

// "shopping-<id>.html": the run's page among the agent's runs.
std::string shoppingRunPageName(std::string_view runId);

// "20261213-054640-4242": the run's local start and process id, as the agent names its runs.
std::string shoppingRunId(std::chrono::system_clock::time_point startedAt, long processId);


}  // namespace basketeer

#include "basketeer/pipeline/RunPages.h"

#include <ctime>
#include <map>

#include "basketeer/phone/AgentTraces.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runrecord/RunRecord.h"

namespace basketeer {

namespace {

ShoppingTaskView taskView(const AgentRun& run) {
    ShoppingTaskView view;
    view.stage = run.stage;
    view.instruction = run.instruction;
    view.succeeded = run.succeeded;
    view.interrupted = run.interrupted;
    view.error = run.error;
    view.durationMs = run.durationMs;
    view.tokens = run.tokens;
    view.runFolder = run.traceFolder;
    if (run.traceFolder) {
        if (const auto summary = agentRunSummary(*run.traceFolder)) {
            view.outcome = summary->outcome;
            view.cause = summary->message;
            view.steps = summary->steps;
            view.failedSteps = summary->failedSteps;
            view.lastScreenshot = summary->lastScreenshot;
            // The agent's own measure covers its run alone.
            if (summary->durationMs) view.durationMs = *summary->durationMs;
        }
    }
    return view;
}

}  // namespace

std::map<std::string, std::vector<const AgentRun*>> runsByProduct(const std::vector<AgentRun>& runs, std::size_t from) {
    std::map<std::string, std::vector<const AgentRun*>> byProduct;
    for (std::size_t i = from; i < runs.size(); ++i) {
        if (runs[i].product) byProduct[*runs[i].product].push_back(&runs[i]);
    }
    return byProduct;
}

std::vector<ShoppingStageView> shoppingStages(const ShoppingRunFacts& facts, std::vector<ShoppingProductView>& products) {
    std::vector<ShoppingStageView> stages;
    const std::size_t searchEnd = std::min(facts.searchRunCount, facts.runs.size());
    // The search stage: one section per console section, its tasks under it.
    for (std::size_t i = 0; i < searchEnd; ++i) {
        const auto& run = facts.runs[i];
        const std::string name = run.stage.empty() ? "视觉模型任务" : run.stage;
        if (stages.empty() || stages.back().name != name) stages.push_back({name, false, "", {}, false});
        stages.back().tasks.push_back(taskView(run));
    }
    if (!facts.filtered) return stages;
    stages.push_back({"初筛商品", true,
                      "保留 " + std::to_string(facts.candidates.size()) + " 个，筛掉 " +
                          std::to_string(facts.filteredOutCount) + " 个",
                      {}, false});

    // The detail stage: each product with the tasks of its visits, in the order they ran.
    ShoppingStageView detail{"深度穿透，获取详细信息", false, "", {}, true};
    products.clear();
    for (const auto& candidate : facts.candidates) {
        ShoppingProductView product;
        product.name = candidate.name;
        product.price = candidate.price;
        products.push_back(std::move(product));
    }
    const auto byProduct = runsByProduct(facts.runs, searchEnd);
    for (auto& product : products) {
        const auto visits = byProduct.find(product.name);
        if (visits == byProduct.end()) continue;
        for (const auto* run : visits->second) {
            auto view = taskView(*run);
            // The page the visit opened, as the agent last saw it.
            if (product.tasks.empty() && view.succeeded && view.lastScreenshot) product.thumbnail = view.lastScreenshot;
            product.tasks.push_back(std::move(view));
        }
    }
    for (std::size_t i = searchEnd; i < facts.runs.size(); ++i) {
        if (!facts.runs[i].product) detail.tasks.push_back(taskView(facts.runs[i]));
    }
    for (auto& product : products) {
        product.fromCache = facts.detailsFetched && product.tasks.empty();
        for (const auto& item : facts.recommendation.recommendations) {
            if (item.product.name != product.name) continue;
            product.rank = item.rank;
            product.score = item.finalScore;
            if (!item.price.empty()) product.price = item.price;
        }
    }
    stages.push_back(std::move(detail));
    if (facts.evaluated) {
        stages.push_back({"综合评价与推荐", true,
                          "推荐 " + std::to_string(facts.recommendation.recommendations.size()) + " 个商品", {}, false});
    }
    return stages;
}

std::optional<std::string> shoppingRunPagePath(const std::optional<std::string>& reportPage,
                                               const std::optional<std::string>& traceDirectory,
                                               std::string_view runId) {
    if (reportPage) {
        std::string path = platform::absolutePath(*reportPage);
        const auto slash = path.rfind('/');
        const auto dot = path.rfind('.');
        if (dot != std::string::npos && dot > slash + 1) path.erase(dot);
        return path + "-run.html";
    }
    if (traceDirectory) return platform::joinPath(platform::absolutePath(*traceDirectory), shoppingRunPageName(runId));
    return std::nullopt;
}

std::string shoppingRunPageName(std::string_view runId) { return "shopping-" + std::string(runId) + ".html"; }

std::string shoppingRunId(std::chrono::system_clock::time_point startedAt, long processId) {
    return runrecord::folderName(platform::formatLocalTime(startedAt, runrecord::kFolderTimeFormat), processId, 1);
}

}  // namespace basketeer

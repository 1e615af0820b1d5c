/*
 * Turns the agent runs of one shopping run into the sections of its page, names each agent task by
 * its instruction, and decides where the page goes and what the run's id is. shoppingStages splits
 * the runs at searchRunCount: the earlier ones form the search sections, and the later ones go to
 * the visited products. taskView builds each task from the runner's record and, when the task has
 * a trace folder, completes it from that trace. TaskStageNames keeps the product it last matched
 * between calls, so it must be called in the order the tasks ran.
 */
#include "basketeer/pipeline/RunPages.h"

#include <ctime>
#include <map>

#include "basketeer/phone/AgentTraces.h"
#include "basketeer/pipeline/Instructions.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runrecord/RunRecord.h"

namespace basketeer {

namespace {

// Starts from the runner's own record; a readable trace summary then supplies the outcome, cause,
// step counts and last screenshot.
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

// The fixed search instructions are checked first. Opening a product's page sets product_, and the
// later steps of that visit reuse it, so they need their product's opening to be named first.
// Before any product is opened the prefix is empty, and an instruction that matches nothing gives
// "".
std::string TaskStageNames::operator()(const std::string& instruction) {
    if (instruction == enterSearchPageInstruction()) return "进入搜索页";
    if (instruction == searchInstruction(keyword_, deliveryOption_)) return "搜索商品";
    if (instruction == recordProductListInstruction()) return "记录搜索结果列表信息";
    for (std::size_t i = 0; i < candidates_->size(); ++i) {
        if (instruction == enterProductPageInstruction((*candidates_)[i].name)) {
            product_ = std::to_string(i + 1) + "/" + std::to_string(candidates_->size()) + " " + (*candidates_)[i].name + " · ";
            return product_ + "进入商品信息页面";
        }
    }
    if (instruction == priceAndReviewsInstruction()) return product_ + "获取商品价格、商品评价等信息";
    if (instruction == openImageViewerInstruction()) return product_ + "进入图片浏览器";
    if (instruction == productImagesInstruction(true) || instruction == productImagesInstruction(false))
        return product_ + "获取商品详情信息";
    if (instruction == leaveProductPageInstruction()) return product_ + "退出商品信息页面";
    if (instruction == recoveryInstruction()) return product_ + "尝试恢复到搜索结果列表页面";
    return "";
}

std::vector<ShoppingStageView> shoppingStages(const ShoppingRunFacts& facts, std::vector<ShoppingProductView>& products) {
    std::vector<ShoppingStageView> stages;
    // When the search stage never ended, searchRunCount is all runs; the min keeps the loop inside
    // the list either way.
    const std::size_t searchEnd = std::min(facts.searchRunCount, facts.runs.size());
    // The search stage: one section per console section, its tasks under it.
    for (std::size_t i = 0; i < searchEnd; ++i) {
        const auto& run = facts.runs[i];
        const std::string name = run.stage.empty() ? "视觉模型任务" : run.stage;
        // A new section starts only when the name changes, so the stages A, A, B, A give three
        // sections, not two.
        if (stages.empty() || stages.back().name != name) stages.push_back({name, false, "", {}, false});
        stages.back().tasks.push_back(taskView(run));
    }
    // Without filtering, `products` is left as the caller passed it.
    if (!facts.filtered) return stages;
    stages.push_back({"初筛商品", true,
                      "保留 " + std::to_string(facts.candidates.size()) + " 个，筛掉 " +
                          std::to_string(facts.filteredOutCount) + " 个",
                      {}, false});

    // The detail stage: a product's visit starts with the task that opens its page and takes every
    // task up to the next product's (a recovery included).
    ShoppingStageView detail{"深度穿透，获取详细信息", false, "", {}, true};
    // With two candidates of the same name, emplace keeps the first index, and both names' visits
    // land on that first entry.
    std::map<std::string, std::size_t> byName;
    products.clear();
    for (const auto& candidate : facts.candidates) {
        byName.emplace(candidate.name, products.size());
        ShoppingProductView product;
        product.name = candidate.name;
        product.price = candidate.price;
        products.push_back(std::move(product));
    }
    std::optional<std::size_t> current;
    // `current` carries over from task to task. Tasks before any product's page was opened go to
    // the detail stage's own list.
    for (std::size_t i = searchEnd; i < facts.runs.size(); ++i) {
        const auto& run = facts.runs[i];
        // There is no break, so when several candidates' instructions match, the last one wins.
        for (const auto& candidate : facts.candidates) {
            if (run.instruction == enterProductPageInstruction(candidate.name)) current = byName[candidate.name];
        }
        auto view = taskView(run);
        if (!current) {
            detail.tasks.push_back(std::move(view));
            continue;
        }
        auto& product = products[*current];
        // The page the visit opened, as the agent last saw it.
        if (product.tasks.empty() && view.succeeded && view.lastScreenshot) product.thumbnail = view.lastScreenshot;
        product.tasks.push_back(std::move(view));
    }
    for (auto& product : products) {
        // The detail stage ran to its end but no task visited this product, so its details came
        // from the cache.
        product.fromCache = facts.detailsFetched && product.tasks.empty();
        for (const auto& item : facts.recommendation.recommendations) {
            if (item.product.name != product.name) continue;
            product.rank = item.rank;
            product.score = item.finalScore;
            // The ranking's price replaces the list price only when the ranking has one.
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
        std::string path = absolutePath(*reportPage);
        const auto slash = path.rfind('/');
        const auto dot = path.rfind('.');
        // For "/a/report.html", slash is 2 and dot is 9, so the path becomes "/a/report-run.html".
        // A name such as "/a/.report" keeps its dot (dot == slash + 1). A dot in a folder name
        // ("/a.b/report") lies before the slash and is kept.
        if (dot != std::string::npos && dot > slash + 1) path.erase(dot);
        return path + "-run.html";
    }
    if (traceDirectory) return platform::joinPath(absolutePath(*traceDirectory), "shopping-" + std::string(runId) + ".html");
    return std::nullopt;
}

std::string shoppingRunId(std::chrono::system_clock::time_point startedAt, long processId) {
    return runrecord::folderName(platform::formatLocalTime(startedAt, runrecord::kFolderTimeFormat), processId, 1);
}

std::string absolutePath(const std::string& path) {
    // A leading '/' is taken as absolute; anything else, the empty path included, is joined to the
    // working directory.
    if (!path.empty() && path.front() == '/') return path;
    return platform::joinPath(platform::currentDirectory(), path);
}

}  // namespace basketeer

#include "basketeer/pipeline/Pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "basketeer/analysis/CountingAnalysisModel.h"
#include "basketeer/analysis/ProductAnalyzer.h"
#include "basketeer/phone/LoggingTaskRunner.h"
#include "basketeer/pipeline/DetailStage.h"
#include "basketeer/pipeline/RunPages.h"
#include "basketeer/pipeline/SearchStage.h"
#include "basketeer/pipeline/SectionHeaders.h"
#include "basketeer/report/HtmlReport.h"
#include "basketeer/report/Report.h"
#include "basketeer/report/ShoppingRunPage.h"
#include "platform/Files.h"
#include "platform/JsonNumbers.h"
#include "runrecord/RunRecord.h"

namespace basketeer {

namespace {

// 128 plus the signal, as a shell reports a program ended by it: 130 for Ctrl-C, 143 for SIGTERM.
int interruptedStatus() {
    const int signal = platform::interruptSignal();
    return 128 + (signal != 0 ? signal : SIGINT);
}

// The agent's count from the record-list finish message {"result_count": n}; 0 when absent. A
// count written as a fraction or a text is no count.
std::int64_t resultCount(const TaskResult& result) {
    const auto* count = result.finishMember("result_count");
    if (count == nullptr) return 0;
    return platform::clampedIntegerValue(*count).value_or(0);
}

// The agent runs with a trace folder, from `from` on, as the page links them.
std::vector<ReportRunLink> linkedRuns(const std::vector<AgentRun>& runs, std::size_t from, std::size_t to) {
    std::vector<ReportRunLink> links;
    for (std::size_t i = from; i < to && i < runs.size(); ++i) {
        if (runs[i].traceFolder) links.push_back({*runs[i].traceFolder, runs[i].instruction, runs[i].stage});
    }
    return links;
}

// The detail stage's runs with a trace folder, by the product they worked on, as the page links them.
std::map<std::string, std::vector<ReportRunLink>> linkedRunsByProduct(const std::vector<AgentRun>& runs,
                                                                      std::size_t from) {
    std::map<std::string, std::vector<ReportRunLink>> links;
    for (const auto& [product, visit] : runsByProduct(runs, from)) {
        for (const auto* run : visit) {
            if (run->traceFolder) links[product].push_back({*run->traceFolder, run->instruction, run->stage});
        }
    }
    return links;
}

// The folder the agent keeps its runs' folders in, as the first run that kept a trace names it.
std::optional<std::string> agentTraceFolder(const std::vector<AgentRun>& runs) {
    for (const auto& run : runs) {
        if (run.traceFolder) return runrecord::traceFolderOf(*run.traceFolder);
    }
    return std::nullopt;
}

std::string tokenPart(std::string_view model, const platform::TokenUsage& usage) {
    return std::string(model) + " 输入 " + std::to_string(usage.promptTokens) + "，输出 " +
           std::to_string(usage.completionTokens);
}

// The recorded page text, or the agent's console output when it recorded nothing.
std::optional<std::string> recordedListText(const TaskResult& result) {
    if (result.record && !result.record->empty()) return result.record;
    return result.rawOutput;
}

// One shopping run: who it works with, and what each stage leaves for the ones after it. A stage
// returns the status the run ends with, or none when the run goes on.
struct ShoppingRun {
    const Arguments& arguments;
    PipelineContext& context;  // with the counting runner and model below
    LoggingTaskRunner& agentRuns;
    CountingAnalysisModel& analysisModel;
    std::chrono::system_clock::time_point startTime;

    std::string listText = {};         // the search results as the agent recorded them
    FilterResult filtered = {};        // the candidates, and those left out
    std::size_t searchRunCount = 0;    // the agent runs of the search stage; the detail stage's follow
    EvaluationResult evaluation = {};
    // On several phones: the others on their way to the result list, joining the detail stage
    // as they get there.
    std::unique_ptr<PhonePreparation> preparation = {};

    bool severalPhones() const { return context.phones.size() >= 2; }
    std::optional<std::string> runPage = {};  // where the run's own page goes, when it has one
    std::size_t stagesDone = 0;
    // Each analysis request's time and tokens, for the run's page: filtering, then evaluation.
    std::vector<AnalysisStageFacts> analysis = {};
};

// Measures one analysis request for the run's page: its time, and the tokens it added to the sum.
class AnalysisMeasure {
public:
    explicit AnalysisMeasure(const ShoppingRun& run)
        : run_(run), start_(run.context.clock.now()), before_(run.analysisModel.totalTokens()) {}
    AnalysisStageFacts facts() const {
        AnalysisStageFacts out;
        out.durationMs = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(run_.context.clock.now() - start_).count());
        if (const auto& after = run_.analysisModel.totalTokens()) {
            platform::TokenUsage spent = *after;
            if (before_) {
                spent.promptTokens -= before_->promptTokens;
                spent.completionTokens -= before_->completionTokens;
                if (spent.cachedTokens && before_->cachedTokens) *spent.cachedTokens -= *before_->cachedTokens;
                if (spent.reasoningTokens && before_->reasoningTokens) *spent.reasoningTokens -= *before_->reasoningTokens;
            }
            out.tokens = spent;
        }
        return out;
    }

private:
    const ShoppingRun& run_;
    std::chrono::system_clock::time_point start_;
    std::optional<platform::TokenUsage> before_;
};

// The agent's list of runs, in the folder of its runs' folders, when a run kept a trace.
std::optional<std::string> runListPage(const std::vector<AgentRun>& runs) {
    const auto traces = agentTraceFolder(runs);
    if (!traces) return std::nullopt;
    return platform::joinPath(*traces, runrecord::kPageFile);
}

// The run's own page: every stage reached, its agent tasks, the products. It is written however
// the run ended; a page that cannot be written costs a line, as the report page does.
ShoppingRunContent runPageContent(const ShoppingRun& run, int exitStatus) {
    const auto& context = run.context;
    ShoppingRunContent page;
    page.searchKeyword = run.arguments.searchKeyword;
    page.preferences = run.arguments.preferences;
    page.deliveryOption = run.arguments.deliveryOption;
    page.startedAt = run.startTime;
    page.durationMs = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(context.clock.now() - run.startTime).count());
    page.tokenSummary = formatTokenSummary(run.analysisModel.totalTokens(), run.agentRuns.totalTokens());
    page.exitStatus = exitStatus;
    if (run.stagesDone >= 4) page.summary = run.evaluation.recommendation.summary;
    const auto& runs = run.agentRuns.runs();
    page.stages = shoppingStages({runs, run.stagesDone >= 2 ? run.searchRunCount : runs.size(), run.stagesDone >= 2,
                                  run.stagesDone >= 3, run.stagesDone >= 4, run.filtered.products,
                                  run.filtered.filteredOut.size(), run.evaluation.recommendation},
                                 page.products);
    if (const auto& report = context.config.reportHtmlPath; report && run.stagesDone >= 4) {
        page.reportPage = platform::absolutePath(*report);
    }
    page.runList = runListPage(run.agentRuns.runs());
    page.analysis = run.analysis;
    return page;
}

// The run's page is a companion of the report and the trace: no console line of its own when it
// cannot be written (the report page's line already names a folder that refuses pages).
void writeRunPage(const ShoppingRun& run, const ShoppingRunContent& page) {
    if (run.runPage) writeShoppingRunPage(*run.runPage, page);
}

using StageStatus = std::optional<int>;

// None when the task succeeded; otherwise the status the run ends with, the failure said first.
StageStatus taskFailure(const TaskResult& result, std::string_view what, std::ostream& console) {
    if (result.interrupted) return interruptedStatus();
    if (result.succeeded) return std::nullopt;
    console << "❌ " << what << ": " << describeResult(result) << "\n";
    if (result.cause) console << "↳ 原因: " << *result.cause << "\n";
    console << std::flush;
    return 1;
}

StageStatus findProducts(ShoppingRun& run) {
    auto& runner = run.context.runner;
    auto& console = run.context.console;
    if (auto end = taskFailure(enterSearchPage(runner, console), "进入搜索页失败", console)) return end;
    console << "\n" << std::flush;
    const auto searched = performSearchAndApplyDeliveryOption(runner, console, run.arguments.searchKeyword,
                                                              run.arguments.deliveryOption);
    if (auto end = taskFailure(searched, "搜索失败", console)) return end;
    console << "\n" << std::flush;
    // The other phones search while the first records the list, and on while the list is
    // filtered; the run waits for them when it ends, however it ends.
    if (run.severalPhones()) {
        const std::vector<PoolPhone> others(run.context.phones.begin() + 1, run.context.phones.end());
        run.preparation = std::make_unique<PhonePreparation>(others, run.arguments.searchKeyword,
                                                             run.arguments.deliveryOption, run.agentRuns.group());
    }
    const auto recorded = recordProductList(runner, console);
    if (auto end = taskFailure(recorded, "记录搜索结果列表失败", console)) return end;
    if (run.context.interrupted()) return interruptedStatus();

    const auto count = resultCount(recorded);
    // A negative count from the agent is as good as none.
    if (count <= 0) {
        console << "❌ 没有找到相关商品\n" << std::flush;
        return 0;
    }
    auto listText = recordedListText(recorded);
    if (!listText) {
        console << "❌ 未成功记录搜索结果列表\n" << std::flush;
        return 0;
    }
    console << "✓ 找到 " << count << " 个商品\n" << "\n" << std::flush;
    run.listText = std::move(*listText);
    return std::nullopt;
}

StageStatus filterProducts(ShoppingRun& run) {
    auto& console = run.context.console;
    const bool streaming = run.context.config.enableStreaming;
    printDecisionModelSection(console, "初筛商品:根据列表信息排除掉明显不符合用户偏好/要求的商品");
    const AnalysisMeasure measure(run);
    run.filtered = parseAndFilterProducts(run.context.analysisModel, console, run.listText, run.arguments.searchKeyword,
                                          run.arguments.preferences, streaming);
    auto facts = measure.facts();
    for (const auto& product : run.filtered.products) facts.products.push_back({product.name, true, "", product.descriptionFromList});
    for (const auto& product : run.filtered.filteredOut) facts.products.push_back({product.name, false, "", product.reason});
    run.analysis.push_back(std::move(facts));
    if (run.context.interrupted()) return interruptedStatus();
    // In streaming mode the reasoning was already shown as it arrived.
    if (!streaming) displayReasoning(run.filtered.reasoning, console);
    displayFilteredOutProducts(run.filtered.filteredOut, console);

    if (run.filtered.products.empty()) {
        console << "❌ 未能解析商品列表或没有符合偏好的商品\n" << std::flush;
        return 1;
    }
    displayFilteredProducts(run.filtered.products, console);
    console << "\n" << std::flush;
    run.searchRunCount = run.agentRuns.runs().size();
    return std::nullopt;
}

StageStatus visitProducts(ShoppingRun& run) {
    auto& context = run.context;
    const auto end = run.severalPhones()
                         ? fetchDetailsOnPhones(context.phones, run.preparation.get(), run.filtered.products,
                                                context.console, context.cacheDir, context.clock, run.agentRuns)
                         : fetchDetailsForEachCandidateProduct(context.runner, run.filtered.products,
                                                               context.console, context.cacheDir, context.clock);
    if (end == StageEnd::interrupted) return interruptedStatus();
    if (end == StageEnd::serviceRefused) {
        // Every task after it would meet the same refusal: the run ends here, as on a failed stage.
        context.console << "❌ 视觉模型服务一再拒绝请求，购物中止\n";
        const auto& runs = run.agentRuns.runs();
        const auto refused = std::find_if(runs.rbegin(), runs.rend(), [](const AgentRun& r) { return r.serviceRefused; });
        if (refused != runs.rend() && refused->cause) context.console << "↳ 原因: " << *refused->cause << "\n";
        context.console << std::flush;
        return 1;
    }
    context.console << "\n" << std::flush;
    return std::nullopt;
}

StageStatus evaluateProducts(ShoppingRun& run) {
    auto& context = run.context;
    printDecisionModelSection(context.console, "综合评价与推荐");
    const AnalysisMeasure measure(run);
    run.evaluation = evaluateAndRecommend(context.analysisModel, context.console, run.filtered.products,
                                          run.arguments.searchKeyword, run.arguments.preferences,
                                          run.filtered.filteredOut, context.config.enableStreaming);
    auto facts = measure.facts();
    for (const auto& item : run.evaluation.recommendation.recommendations) {
        facts.products.push_back({item.name, true, "排名 " + std::to_string(item.rank) + " · " +
                                                       formatScore(item.finalScore) + " 分",
                                  item.reason});
    }
    run.analysis.push_back(std::move(facts));
    if (context.interrupted()) return interruptedStatus();
    return std::nullopt;
}

// The closing lines on the console, the ranking on standard output and, when asked for, the page.
void report(const ShoppingRun& run, const ShoppingRunContent& runPage) {
    auto& context = run.context;
    const std::chrono::duration<double> elapsed = context.clock.now() - run.startTime;
    context.console << formatElapsed(elapsed.count()) << "\n" << std::flush;
    const auto tokenSummary = formatTokenSummary(run.analysisModel.totalTokens(), run.agentRuns.totalTokens());
    if (tokenSummary) context.console << *tokenSummary << "\n" << std::flush;

    formatAndDisplayRecommendations(run.evaluation.recommendation, context.out);
    const auto& path = context.config.reportHtmlPath;
    if (!path) return;
    const auto& runs = run.agentRuns.runs();
    HtmlReportContent page{run.arguments.searchKeyword,
                           run.arguments.preferences,
                           run.arguments.deliveryOption,
                           run.evaluation.recommendation,
                           linkedRuns(runs, 0, run.searchRunCount),
                           linkedRunsByProduct(runs, run.searchRunCount),
                           tokenSummary};
    page.startedAt = localDateTime(run.startTime);
    page.duration = durationText(
        std::chrono::duration_cast<std::chrono::milliseconds>(context.clock.now() - run.startTime).count());
    for (const auto& product : runPage.products) {
        if (product.thumbnail) page.thumbnails[product.name] = *product.thumbnail;
    }
    page.shoppingRunPage = run.runPage;
    page.runList = runListPage(run.agentRuns.runs());
    if (const auto written = writeHtmlReport(*path, page); !written) {
        context.console << "⚠ HTML 报告写入失败: " << *path << ": " << written.error << "\n" << std::flush;
    }
}

}  // namespace

std::optional<std::string> formatTokenSummary(const std::optional<platform::TokenUsage>& analysis,
                                              const std::optional<platform::TokenUsage>& agent) {
    if (!analysis && !agent) return std::nullopt;
    std::string line = "Token 用量：";
    if (analysis) line += tokenPart("分析决策模型", *analysis);
    if (analysis && agent) line += "；";
    if (agent) line += tokenPart("视觉模型", *agent);
    return line;
}

std::string formatElapsed(double seconds) {
    // A clock set back during the run gives no negative duration.
    const auto total = seconds > 0 ? static_cast<std::int64_t>(std::trunc(seconds)) : std::int64_t{0};
    const auto minutes = total / 60;
    const auto rest = total - 60 * minutes;
    if (total < 60) return "完成，总计" + std::to_string(rest) + "秒";
    return "完成，总计" + std::to_string(minutes) + "分" + std::to_string(rest) + "秒";
}

int runPipeline(const Arguments& arguments, PipelineContext& given) {
    // Every agent task and analysis request goes through these, which keep what each one spent.
    LoggingTaskRunner agentRuns(given.runner, &given.clock);
    CountingAnalysisModel analysisModel(given.analysisModel);
    PipelineContext context{given.config,  agentRuns, analysisModel,     given.clock,
                            given.console, given.out, given.cacheDir, given.interrupted, given.phones};
    printBanner(arguments, context.config, context.console);

    ShoppingRun run{arguments, context, agentRuns, analysisModel, context.clock.now()};
    // Each agent task belongs to this run's group in the agent's trace, when it keeps one. The run's
    // page goes beside the report page, else among the agent's runs: the agent places a page given
    // by its name alone in its trace folder, and the first run that keeps a trace says where that is.
    const std::string runId = shoppingRunId(run.startTime, static_cast<long>(::getpid()));
    run.runPage = shoppingRunPagePath(context.config.reportHtmlPath, std::nullopt, runId);
    agentRuns.setGroup(runrecord::RunGroup{runId, "购物: " + arguments.searchKeyword,
                                           run.runPage.value_or(shoppingRunPageName(runId)), ""});

    int status = 0;
    for (auto stage : {findProducts, filterProducts, visitProducts, evaluateProducts}) {
        if (const auto end = stage(run)) {
            status = *end;
            break;
        }
        ++run.stagesDone;
    }
    if (!run.runPage) run.runPage = shoppingRunPagePath(std::nullopt, agentTraceFolder(agentRuns.runs()), runId);
    // Without a page to write, no trace is read back for one.
    const auto page = run.runPage ? runPageContent(run, status) : ShoppingRunContent{};
    if (run.stagesDone == 4) report(run, page);
    writeRunPage(run, page);
    return status;
}

}  // namespace basketeer

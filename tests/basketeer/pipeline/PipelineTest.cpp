/*
 * Tests the pipeline's line formatters and whole runs of the pipeline against fakes: a task runner
 * given a queue of results, an analysis model given queued replies, and a fake clock.
 * PipelineRunTest builds a fresh PipelineContext from its fields for each run. It keeps that run's
 * console text in err and empties the console, while out collects only the final report. The tests
 * check exit statuses, the order of console lines, how many tasks reached the runner, the labels
 * each task carried, and the HTML pages written beside the report path.
 */
#include "basketeer/pipeline/Pipeline.h"

#include <sstream>

#include <gtest/gtest.h>

#include "basketeer/StageFakes.h"
#include "basketeer/pipeline/Instructions.h"
#include "platform/Files.h"

namespace basketeer {
namespace {

using fakes::FakeAnalysisModel;
using fakes::FakeClock;
using fakes::FakeTaskRunner;
using fakes::failed;
using fakes::modelReply;
using fakes::succeeded;

// Whole seconds are truncated (59.9 gives 59), minutes start at 60 and never roll into hours (3600
// gives 60分0秒), and a negative duration prints as 0 seconds.
TEST(PipelineTest, ElapsedTimeLine) {
    const struct {
        double seconds;
        const char* line;
    } cases[] = {
        {0, "完成，总计0秒"},     {59.9, "完成，总计59秒"},   {60, "完成，总计1分0秒"},
        {125.7, "完成，总计2分5秒"}, {3600, "完成，总计60分0秒"}, {-5, "完成，总计0秒"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(formatElapsed(c.seconds), c.line);
    }
}

// No line appears when both usages are absent. A present usage of zero is still printed. When both
// are present, the analysis model comes first and the two parts are joined by a full-width
// semicolon.
TEST(PipelineTest, TokenSummaryLine) {
    // Wraps the counts in an optional so each call matches the optional parameters of
    // formatTokenSummary.
    const auto usage = [](std::int64_t prompt, std::int64_t completion) {
        platform::TokenUsage counts;
        counts.promptTokens = prompt;
        counts.completionTokens = completion;
        return std::optional(counts);
    };
    EXPECT_EQ(formatTokenSummary(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(formatTokenSummary(usage(1200, 300), std::nullopt), "Token 用量：分析决策模型 输入 1200，输出 300");
    EXPECT_EQ(formatTokenSummary(std::nullopt, usage(45000, 900)), "Token 用量：视觉模型 输入 45000，输出 900");
    EXPECT_EQ(formatTokenSummary(usage(0, 0), usage(45000, 900)),
              "Token 用量：分析决策模型 输入 0，输出 0；视觉模型 输入 45000，输出 900");
}

class PipelineRunTest : public ::testing::Test {
protected:
    // Every run in these tests uses this config with streaming turned off; later tests change
    // other config fields before running again.
    PipelineRunTest() { config.enableStreaming = false; }

    // Runs the pipeline; fills err (the console) and out.
    int run(FakeTaskRunner& runner, const Arguments& arguments = {"酸奶", "无糖", ""}) {
        // The context only refers to the fixture's members, so a config change made between two
        // runs, as in the report-page test, applies to the next run.
        PipelineContext context{config, runner, model, clock, console, out, cache.path()};
        const int status = runPipeline(arguments, context);
        // Copying and then clearing the console leaves only this run's lines in err. out is not
        // cleared here, so a test that runs twice must reset it itself.
        err = console.str();
        console.str("");
        return status;
    }

    AssistantConfig config;
    FakeAnalysisModel model;
    FakeClock clock;
    std::ostringstream console;  // the runner's lines go here too, between the stages' lines
    platform::PrivateTempDir cache{"pipeline-test"};
    std::ostringstream out;
    std::string err;
};

// Each case scripts the runner's results. tasks is the number of instructions that reached the
// runner, which shows that the search stage stops at its first failing task. A failure exits 1,
// finding nothing exits 0 and an interrupt exits 130.
TEST_F(PipelineRunTest, SearchStageEndings) {
    const auto ok = [] { return succeeded("完成"); };
    auto nothingRecorded = succeeded({{"result_count", 2}});
    // A count of 2 with no raw output takes the "not recorded" ending rather than the "nothing
    // found" one.
    nothingRecorded.rawOutput.reset();
    auto noPhone = failed("异常：finish action的message为空");
    // The cause is printed on its own ↳ line after the error JSON, as the second case expects.
    noPhone.cause = "adb: no devices/emulators found (connect the phone and turn on USB debugging)";
    const struct {
        const char* name;
        std::deque<TaskResult> results;
        int status;
        std::string lastLine;
        std::size_t tasks;
    } cases[] = {
        {"enter fails", {failed("执行失败: no such file")}, 1,
         "❌ 进入搜索页失败: {\"error\":\"执行失败: no such file\",\"raw_output\":\"agent output\"}\n", 1},
        {"enter fails, the agent's cause follows", {noPhone}, 1,
         "❌ 进入搜索页失败: {\"error\":\"异常：finish action的message为空\",\"raw_output\":\"agent output\"}\n"
         "↳ 原因: adb: no devices/emulators found (connect the phone and turn on USB debugging)\n", 1},
        {"search fails", {ok(), failed("Process exited with status 2")}, 1,
         "❌ 搜索失败: {\"error\":\"Process exited with status 2\",\"raw_output\":\"agent output\"}\n", 2},
        {"record fails", {ok(), ok(), failed("异常：finish action的message为空")}, 1,
         "❌ 记录搜索结果列表失败: {\"error\":\"异常：finish action的message为空\",\"raw_output\":\"agent output\"}\n", 3},
        {"count zero", {ok(), ok(), succeeded({{"result_count", 0}}, "列表")}, 0, "❌ 没有找到相关商品\n", 3},
        {"count as text", {ok(), ok(), succeeded({{"result_count", "5"}}, "列表")}, 0, "❌ 没有找到相关商品\n", 3},
        {"plain finish", {ok(), ok(), succeeded("找到5个", "列表")}, 0, "❌ 没有找到相关商品\n", 3},
        {"negative count", {ok(), ok(), succeeded({{"result_count", -2}}, "列表")}, 0, "❌ 没有找到相关商品\n", 3},
        {"nothing recorded", {ok(), ok(), nothingRecorded}, 0, "❌ 未成功记录搜索结果列表\n", 3},
        {"no product after filtering", {ok(), ok(), succeeded({{"result_count", 2}}, "列表")}, 1,
         "❌ 未能解析商品列表或没有符合偏好的商品\n", 3},
        {"interrupted", {ok(), fakes::interrupted()}, 130, "(agent task 2)\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTaskRunner runner(c.results, console);
        // Every case queues an empty filter reply, so a case that gets past the search reaches "no
        // product after filtering" and exits 1.
        model.replies = {modelReply(R"({"filtered_products": []})", std::nullopt)};
        EXPECT_EQ(run(runner), c.status);
        EXPECT_TRUE(err.ends_with(c.lastLine)) << err;
        EXPECT_EQ(runner.instructions.size(), c.tasks);
        // No search ending prints a report to standard output.
        EXPECT_EQ(out.str(), "");
    }
}

// The record task finishes with empty text but reports a count of 2. The pipeline still goes on,
// and the raw output becomes part of the last message sent to the model.
TEST_F(PipelineRunTest, EmptyRecordFallsBackToRawOutput) {
    auto recorded = succeeded({{"result_count", 2}}, "");
    recorded.rawOutput = "原味酸奶 ¥29.9";
    model.replies = {modelReply(R"({"filtered_products": []})", std::nullopt)};

    FakeTaskRunner runner({succeeded("完成"), succeeded("完成"), recorded}, console);
    EXPECT_EQ(run(runner), 1);
    EXPECT_NE(err.find("✓ 找到 2 个商品\n\n"), std::string::npos) << err;
    ASSERT_EQ(model.requests.size(), 1u);
    EXPECT_NE(model.requests[0].back().content.find("原味酸奶 ¥29.9"), std::string::npos);
}

// Eight tasks in all: three search tasks, then five for the one product that survives filtering.
// The runner is given the clock, so the closing line reflects 8 × 13 = 104 seconds, shown as
// 1分44秒.
TEST_F(PipelineRunTest, WholeRunEndsWithTheReportOnStandardOutput) {
    FakeTaskRunner runner({succeeded("完成"), succeeded("完成"), succeeded({{"result_count", 2}}, "原味酸奶 ¥29.9\n甜酸奶 ¥19.9"),
                           succeeded({{"result_bool", true}}), succeeded("完成", "¥29.9"), succeeded("完成"),
                           succeeded("完成", "配料：生牛乳"), succeeded("完成")},
                          console, &clock);
    model.replies = {
        modelReply(R"({"filtered_products": [{"name": "原味酸奶", "price": "29.9", "description": "无糖"}],
                         "filtered_out_products": [{"name": "甜酸奶", "price": "19.9", "description": "", "reason": "含糖"}]})",
                      std::string("先看糖")),
        modelReply(R"({"recommendations": [{"rank": 1, "name": "原味酸奶", "price": "29.90", "final_score": 88,
                                              "reason": "配料干净"}], "summary": "推荐原味酸奶"})",
                      std::nullopt),
    };

    // The third argument is the delivery option. It is echoed as "配送" and built into the search
    // instruction.
    EXPECT_EQ(run(runner, {"酸奶", "无糖", "全国配"}), 0);
    EXPECT_EQ(out.str(),
              "推荐结果: 推荐原味酸奶\n\n具体排名:\n【排名 1】原味酸奶\n价格: 29.90\n评分: 88.0/100\n评分理由: 配料干净\n\n"
              "附：商品详情\n¥29.9\n配料：生牛乳\n");
    EXPECT_EQ(runner.instructions[1], searchInstruction("酸奶", "全国配"));
    EXPECT_EQ(runner.instructions[3], enterProductPageInstruction("原味酸奶"));

    // The stages' lines in order; eight tasks of 13 seconds each.
    const std::vector<std::string> inOrder{
        "配送: 全国配\n",
        "(agent task 3)\n✓ 找到 2 个商品\n\n",
        "思考过程:先看糖\n",
        "在搜索结果列表被筛掉的商品:\n  • 甜酸奶\n    原因: 含糖\n\n",
        "初筛获取到 1 个符合偏好的商品\n  • 原味酸奶: 无糖\n\n",
        "视觉模型【深度穿透，获取详细信息】\n[1/1] 原味酸奶\n",
        " ←退出商品信息页面\n(agent task 8)\n\n\n",
        "完成，总计1分44秒\n",
    };
    // Each search starts where the previous piece ended, so the pieces must appear in this order
    // and must not overlap.
    std::size_t position = 0;
    for (const auto& piece : inOrder) {
        SCOPED_TRACE(piece);
        const auto found = err.find(piece, position);
        ASSERT_NE(found, std::string::npos) << err;
        position = found + piece.size();
    }
    EXPECT_TRUE(err.ends_with("完成，总计1分44秒\n")) << err;
}

// The whole run again, with token counts from the agent and the model and a trace folder per agent run.
TEST_F(PipelineRunTest, TokensFollowTheClosingLineAndThePageLinksEachProductsRuns) {
    // The same eight-task run. Seven results carry 1000 prompt and 10 completion tokens each, so
    // the vision model totals 7000 and 70. Only the filter reply carries usage, so the analysis
    // model totals 700 and 70.
    std::deque<TaskResult> results{succeeded("完成"), succeeded("完成"),
                                   succeeded({{"result_count", 2}}, "原味酸奶 ¥29.9\n甜酸奶 ¥19.9"),
                                   succeeded({{"result_bool", true}}), succeeded("完成", "¥29.9"), succeeded("完成"),
                                   succeeded("完成", "配料：生牛乳"), succeeded("完成")};
    const auto traces = platform::joinPath(cache.path(), "traces");
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].traceFolder = platform::joinPath(traces, "run-" + std::to_string(i + 1));
        // Index 2 is the record task, so its trace folder is still linked even though it reports
        // no tokens.
        if (i == 2) continue;  // a run whose replies carried no usage
        results[i].tokens.emplace();
        results[i].tokens->promptTokens = 1000;
        results[i].tokens->completionTokens = 10;
    }
    auto filter = modelReply(R"({"filtered_products": [{"name": "原味酸奶", "price": "29.9", "description": "无糖"}],
                                 "filtered_out_products": [{"name": "甜酸奶", "price": "19.9", "description": "", "reason": "含糖"}]})");
    filter.usage.emplace();
    filter.usage->promptTokens = 700;
    filter.usage->completionTokens = 70;
    model.replies = {filter, modelReply(R"({"recommendations": [{"rank": 1, "name": "原味酸奶", "price": "29.90",
                                          "final_score": 88, "reason": "配料干净"}], "summary": "推荐原味酸奶"})")};
    // The page sits in an out folder, so the trace links are expected to be relative and to climb
    // one level (../traces/run-N).
    const auto page = platform::joinPath(cache.path(), "out/report.html");
    config.reportHtmlPath = page;

    FakeTaskRunner runner(results, console, &clock);
    EXPECT_EQ(run(runner), 0);
    EXPECT_TRUE(err.ends_with("完成，总计1分44秒\nToken 用量：分析决策模型 输入 700，输出 70；视觉模型 输入 7000，输出 70\n"))
        << err;
    EXPECT_EQ(out.str(),
              "推荐结果: 推荐原味酸奶\n\n具体排名:\n【排名 1】原味酸奶\n价格: 29.90\n评分: 88.0/100\n评分理由: 配料干净\n\n"
              "附：商品详情\n¥29.9\n配料：生牛乳\n");

    const auto html = platform::readFile(page).value_or("");
    const auto linkAt = [&html](int run) { return html.find("href=\"../traces/run-" + std::to_string(run) + "/index.html\""); };
    const auto product = html.find("id=\"rank-1\"");
    const auto searchTasks = html.find("搜索任务记录");
    ASSERT_NE(product, std::string::npos) << html;
    ASSERT_NE(searchTasks, std::string::npos) << html;
    for (int run = 1; run <= 8; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NE(linkAt(run), std::string::npos);
        // The search tasks are listed after the products; the five product tasks under the product.
        EXPECT_EQ(linkAt(run) > searchTasks, run <= 3);
        EXPECT_GT(linkAt(run), product);
    }
    EXPECT_NE(html.find("配料：生牛乳"), std::string::npos);
    EXPECT_NE(html.find("Token 用量：分析决策模型 输入 700"), std::string::npos);

    // Beside it, the run's own page: every stage in order, every task under its stage or product
    // with a link to its run, and the two pages linked both ways.
    EXPECT_NE(html.find("href=\"report-run.html\">运行过程</a>"), std::string::npos);
    const auto runPage = platform::readFile(platform::joinPath(cache.path(), "out/report-run.html")).value_or("");
    std::size_t last = 0;
    for (const char* stage : {"进入搜索页", "搜索商品", "记录搜索结果列表信息", "初筛商品", "深度穿透，获取详细信息",
                              "原味酸奶", "综合评价与推荐"}) {
        SCOPED_TRACE(stage);
        // Searching for ">" plus the stage from the last match forces the stages to appear in this
        // order on the run page.
        const auto at = runPage.find(std::string(">") + stage, last);
        ASSERT_NE(at, std::string::npos) << runPage;
        EXPECT_GT(at, last);
        last = at;
    }
    for (int run = 1; run <= 8; ++run) {
        EXPECT_NE(runPage.find("href=\"../traces/run-" + std::to_string(run) + "/index.html\""), std::string::npos) << run;
    }
    EXPECT_NE(runPage.find("/index.html\">1/1 获取商品价格、商品评价等信息</a>"), std::string::npos);
    EXPECT_NE(runPage.find("href=\"report.html\">推荐报告</a>"), std::string::npos);

    // A report page that cannot be written costs one line after the closing lines; the report stays.
    const auto blocked = platform::joinPath(cache.path(), "blocked");
    // A plain file at "blocked" makes the page's parent path a file, so writing the page fails
    // with "Not a directory". The run still exits 0 and the report is still printed.
    ASSERT_TRUE(platform::writeFileAtomic(blocked, "a file"));
    config.reportHtmlPath = platform::joinPath(blocked, "report.html");
    // The filter reply is reused with its usage, and the runner's results carry no tokens, so the
    // token line names only the analysis model.
    model.replies = {filter, modelReply(R"({"recommendations": [], "summary": "无"})")};
    FakeTaskRunner again({succeeded("完成"), succeeded("完成"), succeeded({{"result_count", 2}}, "原味酸奶"),
                          succeeded({{"result_bool", true}}), succeeded("完成", "¥29.9"), succeeded("完成"),
                          succeeded("完成", "配料"), succeeded("完成")},
                         console);
    // run clears only the console, so the earlier report is removed from out by hand.
    out.str("");
    EXPECT_EQ(run(again), 0);
    EXPECT_TRUE(err.ends_with("Token 用量：分析决策模型 输入 700，输出 70\n⚠ HTML 报告写入失败: " + blocked +
                              "/report.html: Not a directory\n"))
        << err;
    EXPECT_EQ(out.str(), "推荐结果: 无\n暂无推荐商品\n");
}

// No result or reply carries usage, so no token line follows the closing line. This runner has no
// clock, so the elapsed time is 0 seconds.
TEST_F(PipelineRunTest, NoTokenLineWithoutUsage) {
    FakeTaskRunner runner({succeeded("完成"), succeeded("完成"), succeeded({{"result_count", 1}}, "原味酸奶"),
                           succeeded({{"result_bool", true}}), succeeded("完成", "¥29.9"), succeeded("完成"),
                           succeeded("完成", "配料"), succeeded("完成")},
                          console);
    model.replies = {modelReply(R"({"filtered_products": [{"name": "原味酸奶", "price": "29.9", "description": ""}]})"),
                     modelReply(R"({"recommendations": [], "summary": "无"})")};
    EXPECT_EQ(run(runner), 0);
    EXPECT_TRUE(err.ends_with("\n完成，总计0秒\n")) << err;
}

// The vision model's service refusing the same request step after step: every task after it would
// meet the same refusal, so the run ends there as on a failed stage, with the refusal as its cause.
TEST_F(PipelineRunTest, AStandingRefusalEndsTheRunWithItsCause) {
    // The refusal is the fifth result, the product's second task after entering its page, with a
    // second product still waiting.
    auto refused = failed("异常：finish action的message为空");
    refused.serviceRefused = true;
    refused.cause = "Model service: HTTP 451 from http://h/v1/chat/completions: refused";
    FakeTaskRunner runner({succeeded("完成"), succeeded("完成"), succeeded({{"result_count", 2}}, "原味酸奶\n甜酸奶"),
                           succeeded({{"result_bool", true}}), refused},
                          console);
    model.replies = {modelReply(R"({"filtered_products": [{"name": "原味酸奶", "price": "29.9", "description": ""},
                                                          {"name": "甜酸奶", "price": "19.9", "description": ""}]})")};
    EXPECT_EQ(run(runner), 1);
    EXPECT_TRUE(err.ends_with(" 获取商品价格、商品评价等信息\n(agent task 5)\n❌ 视觉模型服务一再拒绝请求，购物中止\n"
                              "↳ 原因: Model service: HTTP 451 from http://h/v1/chat/completions: refused\n"))
        << err;
    // Five instructions means no exit-page task followed the refusal and the second product was
    // never started. One model request means only the filter ran.
    EXPECT_EQ(runner.instructions.size(), 5u) << "no recovery, no second product";
    EXPECT_EQ(model.requests.size(), 1u) << "no evaluation";
    EXPECT_EQ(out.str(), "");
}

// Each task goes to the runner with its stage, its product and the run's group. Without a report
// page, the run's page is named for the agent's trace folder, which the first traced run tells.
TEST_F(PipelineRunTest, EachTaskCarriesItsLabelsAndThePageFollowsTheTrace) {
    // Only the second result names a trace folder. The run page's name and location are expected
    // to follow from it because no report path is set.
    std::deque<TaskResult> results{succeeded("完成"), succeeded("完成"), succeeded({{"result_count", 1}}, "原味酸奶"),
                                   succeeded({{"result_bool", true}}), succeeded("完成", "¥29.9"), succeeded("完成"),
                                   succeeded("完成", "配料"), succeeded("完成")};
    const auto traces = platform::joinPath(cache.path(), "traces");
    ASSERT_TRUE(platform::createDirectories(traces));
    results[1].traceFolder = platform::joinPath(traces, "run-2");
    FakeTaskRunner runner(results, console);
    model.replies = {modelReply(R"({"filtered_products": [{"name": "原味酸奶", "price": "29.9", "description": ""}]})"),
                     modelReply(R"({"recommendations": [], "summary": "无"})")};
    EXPECT_EQ(run(runner), 0);

    // Search tasks carry no product. Product tasks carry the product name, and their stage is
    // prefixed with the position "1/1".
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected{
        {"进入搜索页", std::nullopt},
        {"搜索商品", std::nullopt},
        {"记录搜索结果列表信息", std::nullopt},
        {"1/1 进入商品信息页面", "原味酸奶"},
        {"1/1 获取商品价格、商品评价等信息", "原味酸奶"},
        {"1/1 进入图片浏览器", "原味酸奶"},
        {"1/1 获取商品详情信息", "原味酸奶"},
        {"1/1 退出商品信息页面", "原味酸奶"},
    };
    ASSERT_EQ(runner.tasks.size(), expected.size());
    std::optional<std::string> page;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runner.tasks[i].stage, expected[i].first);
        EXPECT_EQ(runner.tasks[i].product, expected[i].second);
        ASSERT_TRUE(runner.tasks[i].group);
        // The group title is "购物: " followed by the search term from the default arguments.
        EXPECT_EQ(runner.tasks[i].group->title, "购物: 酸奶");
        page = runner.tasks[i].group->page;
    }
    // The last page seen is the one every task shared. It must be a shopping-*.html name and exist
    // inside the traces folder.
    ASSERT_TRUE(page && page->starts_with("shopping-") && page->ends_with(".html")) << page.value_or("");
    EXPECT_TRUE(platform::fileExists(platform::joinPath(traces, *page)));
}

}  // namespace
}  // namespace basketeer

/*
 * Drives fetchDetailsForEachCandidateProduct with FakeTaskRunner's queued results. It checks the
 * console lines, the instructions sent in order, the detail text left on each product, and what
 * lands in the ProductCache under the test folder. A full visit is five agent tasks: enter the
 * page, read price and reviews, open the image viewer, read the images, leave. A failure switches
 * to a recovery task that returns to the results list. The cache is read back through a new
 * ProductCache on the same folder, so only what the stage stored there is seen.
 */
#include "basketeer/pipeline/DetailStage.h"

#include <sstream>

#include <gtest/gtest.h>

#include "basketeer/StageFakes.h"
#include "basketeer/cache/ProductCache.h"
#include "basketeer/pipeline/Instructions.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace basketeer {
namespace {

using fakes::FakeClock;
using fakes::FakeTaskRunner;
using fakes::failed;
using fakes::succeeded;

// The console lines the stage prints, each compared verbatim.
constexpr const char* kHeader = "视觉模型【深度穿透，获取详细信息】\n";
constexpr const char* kEnter = " →进入商品信息页面\n";
constexpr const char* kPrice = " 获取商品价格、商品评价等信息\n";
constexpr const char* kViewer = " 进入图片浏览器\n";
constexpr const char* kImages = " 获取商品详情信息\n";
constexpr const char* kLeave = " ←退出商品信息页面\n";
constexpr const char* kRecover = " ⚠ 尝试恢复到搜索结果列表页面\n";
constexpr const char* kNothing = " ⚠ 获取失败\n";

// The line expected where the fake runner ran its n-th task.
std::string task(int n) { return "(agent task " + std::to_string(n) + ")\n"; }

class DetailStageTest : public ::testing::Test {
protected:
    // Runs the stage over the products; returns what it wrote to the console.
    std::string run(FakeTaskRunner& runner, std::vector<Product>& products, StageEnd expectedEnd = StageEnd::completed) {
        const auto end = fetchDetailsForEachCandidateProduct(runner, products, console, dir.path(), clock);
        EXPECT_EQ(end, expectedEnd);
        auto err = console.str();
        // Clearing the console after reading it makes each call return only its own lines.
        console.str("");
        return err;
    }

    std::optional<CachedDetail> cached(const std::string& name) {
        std::ostringstream messages;
        // A separate messages stream keeps the cache's own notes out of the console the tests
        // compare.
        return ProductCache(dir.path(), 24, messages, clock).get(name);
    }

    std::ostringstream console;  // the runner's lines go here too

    platform::PrivateTempDir dir{"detail-stage-test"};
    FakeClock clock;
};

TEST_F(DetailStageTest, InstructionTexts) {
    EXPECT_EQ(enterProductPageInstruction("原味酸奶 1kg"),
              "你现在是在山姆会员商店的搜索结果列表页面，请严格按着以下操作步骤操作:1.请点击原味酸奶 1kg"
              "进入商品信息页面，然后等待0.5秒钟;2.根据商品名称判断该商品是否是加工食品（比如零食、饮料、方便食品、调味料等），任务结束，返回数据。\n"
              "任务结束时返回数据格式：用JSON格式返回，格式如下：\n"
              "{\"result_bool\": 是否是预包装食品/加工食品）}");
    EXPECT_EQ(leaveProductPageInstruction(),
              "你现在是在山姆会员商店的商品详情页面，请点击左上角返回按钮返回到搜索结果列表页面。任务完成。");
    EXPECT_EQ(recoveryInstruction(),
              "请返回到山姆会员商店的搜索结果列表页面。\n如果当前已经在搜索结果列表页面，不用进行任何操作，直接结束；\n"
              "如果当前在商品详情页，点击返回按钮；\n如果在其他页面，多次点击返回直到回到搜索结果列表。");

    // The described instructions: their line shapes, rough lengths and the terms the agent must see.
    const auto lines = [](std::string_view text) { return platform::split(text, "\n"); };
    const auto price = std::string(priceAndReviewsInstruction());
    const auto priceLines = lines(price);
    ASSERT_EQ(priceLines.size(), 4u);
    // Each of the four price lines is indented by exactly four spaces.
    for (const auto& line : priceLines) EXPECT_TRUE(line.starts_with("    ") && line[4] != ' ') << line;
    EXPECT_TRUE(priceLines[0].ends_with(" "));
    EXPECT_TRUE(price.ends_with("任务完成。"));

    const auto viewer = std::string(openImageViewerInstruction());
    const auto viewerLines = lines(viewer);
    ASSERT_EQ(viewerLines.size(), 15u);  // fourteen lines and the closing newline
    EXPECT_EQ(viewerLines.back(), "");
    for (std::size_t i = 0; i + 1 < viewerLines.size(); ++i) {
        const auto& line = viewerLines[i];
        // Sub-items sit at sixteen spaces and other lines at eight, each followed directly by
        // text.
        const bool subItem = line.starts_with(std::string(16, ' '));
        EXPECT_TRUE(line.starts_with(std::string(8, ' ')) && line[subItem ? 16 : 8] != ' ') << line;
    }

    // true gives the processed-food text, as the selection test below shows; false gives the
    // all-image-text one.
    const std::string panel(productImagesInstruction(true));
    const std::string allText(productImagesInstruction(false));
    const struct {
        const char* name;
        std::string text;
        std::size_t length;
        std::vector<std::string> terms;
    } described[] = {
        {"price and reviews", price, 364, {"RecordAndSwipe", "start.y > end.y", "message", "'评价'", "'商品评价'", "Record"}},
        {"image viewer", viewer, 799, {"图片浏览器 (Image Viewer）", "'详情'", "'商品详情/商品参数'", "一、", "六、"}},
        {"information panel", panel, 966,
         {"\"产品信息\"", "\"山姆生鲜放心购\"", "\"计量单位转换提示\"", "\"会员专属 为您定质\"", "\"美味档案\"", "\"精选推荐\"",
          "RecordAndSwipe", "start.x > end.x", "\"10/10\"", "步骤一", "步骤二", "步骤三", "任务完成。"}},
        {"all image text", allText, 748,
         {"\"山姆生鲜放心购\"", "\"计量单位转换提示\"", "\"会员专属 为您定质\"", "\"10/10\"", "RecordAndSwipe",
          "start.x > end.x", "\"第1张：图片中的文字\"", "步骤一", "步骤二", "步骤三"}},
    };
    for (const auto& d : described) {
        SCOPED_TRACE(d.name);
        // Lengths are counted in graphemes and must lie within ten percent of the stated figure;
        // for 364 that means more than 327 and less than 400.
        const auto length = platform::graphemeCount(d.text);
        EXPECT_GT(length, d.length * 9 / 10);
        EXPECT_LT(length, d.length * 11 / 10);
        for (const auto& term : d.terms) EXPECT_TRUE(platform::contains(d.text, term)) << term;
    }
}

TEST_F(DetailStageTest, CachedProductRunsNoTask) {
    // Seeding the cache under the product name makes the stage print 使用缓存 and take the cached
    // record.
    ProductCache(dir.path(), 24, console, clock).set("原味酸奶", "¥29.9\n配料：生牛乳", "");
    // With an empty result queue, any task the stage ran would show up in runner.instructions.
    FakeTaskRunner runner({}, console);
    std::vector<Product> products{{0, "原味酸奶", "", "", ""}};

    EXPECT_EQ(run(runner, products), std::string(kHeader) + "[1/1] 原味酸奶\n ✓ 使用缓存\n");
    EXPECT_TRUE(runner.instructions.empty());
    EXPECT_EQ(products[0].productDetailInfo, "¥29.9\n配料：生牛乳");
}

TEST_F(DetailStageTest, FullVisitRunsFiveTasksAndCachesTheDetails) {
    // The five results answer enter, price, viewer, images and leave in that order; the price and
    // images records are joined by a newline into the product's detail and the cache.
    FakeTaskRunner runner({succeeded({{"result_bool", true}}), succeeded("完成", "¥29.9"), succeeded("完成"),
                           succeeded("完成", "配料：生牛乳"), succeeded("完成")},
                          console);
    std::vector<Product> products{{0, "原味酸奶", "29.9", "无糖", ""}};

    EXPECT_EQ(run(runner, products), std::string(kHeader) + "[1/1] 原味酸奶\n" + kEnter + task(1) + kPrice + task(2) +
                                         kViewer + task(3) + kImages + task(4) + kLeave + task(5) + "\n");
    const std::vector<std::string> expected{enterProductPageInstruction("原味酸奶"),
                                            std::string(priceAndReviewsInstruction()),
                                            std::string(openImageViewerInstruction()),
                                            std::string(productImagesInstruction(true)),
                                            std::string(leaveProductPageInstruction())};
    EXPECT_EQ(runner.instructions, expected);
    EXPECT_EQ(products[0].productDetailInfo, "¥29.9\n配料：生牛乳");
    // The price already on the product is left unchanged.
    EXPECT_EQ(products[0].price, "29.9");
    ASSERT_TRUE(cached("原味酸奶"));
    EXPECT_EQ(cached("原味酸奶")->record, "¥29.9\n配料：生牛乳");
}

TEST_F(DetailStageTest, ImageInstructionChosenByFirstTasksFinish) {
    const struct {
        const char* name;
        nlohmann::json finish;
        bool processedFood;
    } cases[] = {
        {"true", {{"result_bool", true}}, true},
        {"false", {{"result_bool", false}}, false},
        {"plain text", "是加工食品", false},
        {"no member", nlohmann::json::object(), false},
        {"quoted true", {{"result_bool", "true"}}, false},
        {"number", {{"result_bool", 1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTaskRunner runner({succeeded(c.finish), succeeded("完成"), succeeded("完成"), succeeded("完成", "文字"),
                               succeeded("完成")},
                              console);
        // Each case uses its own product name, so no case finds an earlier case's cache entry.
        std::vector<Product> products{{0, std::string("商品") + c.name, "", "", ""}};
        run(runner, products);
        ASSERT_EQ(runner.instructions.size(), 5u);
        EXPECT_EQ(runner.instructions[3], productImagesInstruction(c.processedFood));
    }
}

TEST_F(DetailStageTest, FailurePaths) {
    const auto ok = [] { return succeeded("完成"); };
    const std::string start = std::string(kEnter) + task(1);
    const std::string upToImages = start + kPrice + task(2) + kViewer + task(3) + kImages + task(4);
    // A failed enter, price or viewer task is followed only by a recovery, which is not retried,
    // and leaves the old detail uncached. A failed or empty images task prints 获取失败 and still
    // leaves the page; neither caches, though an empty one with a price record sets the detail to
    // the price alone. Without a price record the images text alone is used. A failed leave caches
    // the joined text but keeps the old detail, then recovers.
    const struct {
        const char* name;
        std::deque<TaskResult> results;
        std::string err;  // after the product line
        std::string detail;
        std::optional<std::string> cachedRecord;
        std::size_t tasks;
    } cases[] = {
        {"enter fails", {failed("x"), ok()}, start + kRecover + task(2), "旧详情", std::nullopt, 2},
        {"price fails", {ok(), failed("x"), failed("recovery fails too")},
         start + kPrice + task(2) + kRecover + task(3), "旧详情", std::nullopt, 3},
        {"viewer fails", {ok(), succeeded("完成", "¥29.9"), failed("x"), ok()},
         start + kPrice + task(2) + kViewer + task(3) + kRecover + task(4), "旧详情", std::nullopt, 4},
        {"images fail", {ok(), succeeded("完成", "¥29.9"), ok(), failed("x"), ok()},
         upToImages + kNothing + kLeave + task(5) + "\n", "旧详情", std::nullopt, 5},
        {"images record nothing", {ok(), succeeded("完成", "¥29.9"), ok(), ok(), ok()},
         upToImages + kNothing + kLeave + task(5) + "\n", "¥29.9", std::nullopt, 5},
        {"no price text", {ok(), ok(), ok(), succeeded("完成", "配料"), ok()},
         upToImages + kLeave + task(5) + "\n", "配料", "配料", 5},
        {"leave fails", {ok(), succeeded("完成", "¥29.9"), ok(), succeeded("完成", "配料"), failed("x"), ok()},
         upToImages + kLeave + task(5) + kRecover + task(6), "旧详情", "¥29.9\n配料", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTaskRunner runner(c.results, console);
        const std::string name = std::string("商品 ") + c.name;
        // Each product starts with 旧详情 as its detail, so a case that keeps it shows the stage left
        // the product alone.
        std::vector<Product> products{{0, name, "", "", "旧详情"}};

        EXPECT_EQ(run(runner, products), std::string(kHeader) + "[1/1] " + name + "\n" + c.err);
        EXPECT_EQ(products[0].productDetailInfo, c.detail);
        EXPECT_EQ(runner.instructions.size(), c.tasks);
        // The last instruction is checked to be the recovery only when the task count matched and
        // a recovery line was expected.
        if (runner.instructions.size() == c.tasks && c.err.find(kRecover) != std::string::npos) {
            EXPECT_EQ(runner.instructions.back(), recoveryInstruction());
        }
        const auto entry = cached(name);
        EXPECT_EQ(entry.has_value(), c.cachedRecord.has_value());
        if (entry && c.cachedRecord) {
            EXPECT_EQ(entry->record, *c.cachedRecord);
        }
    }
}

TEST_F(DetailStageTest, NextProductFollowsARecoveryAndCountsTheWholeList) {
    // The first product's enter and recovery both fail, yet the second product's visit starts
    // right after, numbered against the whole list as [2/2].
    FakeTaskRunner runner({failed("x"), failed("recovery failed"), succeeded({{"result_bool", false}}),
                           succeeded("完成", "¥9.9"), succeeded("完成"), succeeded("完成", "第1张：面包"), succeeded("完成")},
                          console);
    std::vector<Product> products{{0, "酸奶", "", "", ""}, {1, "面包", "", "", ""}};

    const auto err = run(runner, products);
    EXPECT_NE(err.find(std::string(kRecover) + task(2) + "[2/2] 面包\n"), std::string::npos) << err;
    EXPECT_EQ(products[0].productDetailInfo, "");
    // The second product is not processed food, and its detail joins the price and images records.
    EXPECT_EQ(products[1].productDetailInfo, "¥9.9\n第1张：面包");
}

TEST_F(DetailStageTest, InterruptedTaskEndsTheStage) {
    // The interruption on the second task makes the stage return StageEnd::interrupted at once.
    FakeTaskRunner runner({succeeded("完成"), fakes::interrupted()}, console);
    std::vector<Product> products{{0, "酸奶", "", "", ""}, {1, "面包", "", "", ""}};

    run(runner, products, StageEnd::interrupted);
    EXPECT_EQ(runner.instructions.size(), 2u);  // no recovery, no second product
}

}  // namespace
}  // namespace basketeer

#include "basketeer/pipeline/PhonePool.h"

#include <atomic>
#include <functional>
#include <thread>
#include <map>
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
using fakes::failed;
using fakes::succeeded;

// A simulated phone in the store app: answers each detail-stage task for the product whose page it
// entered last, writes one line per task to its own output, and can die (no screenshot) or be
// interrupted at its n-th task, or meet a standing refusal of the model service.
class StorePhone final : public PhoneTaskRunner {
public:
    StorePhone(std::string name, std::ostream& output) : name_(std::move(name)), output_(output) {}

    TaskResult execute(const PhoneTask& task) override {
        const auto& instruction = task.instruction;
        if (beforeTask) beforeTask();
        const int number = ++tasks;
        output_ << "(" << name_ << " task " << number << ")\n";
        if (task.group) groupsSeen.fetch_add(1);
        if (number == interruptAt) return fakes::interrupted();
        if (dieAt != 0 && number >= dieAt) {
            auto result = failed("异常：finish action的message为空");
            result.phoneGone = true;
            result.cause = "adb: device '" + name_ + "' not found";
            return result;
        }
        if (number == refuseAt) {
            auto result = failed("异常：finish action的message为空");
            result.serviceRefused = true;
            result.cause = "Model service: HTTP 451";
            return result;
        }
        if (instruction.starts_with("你现在是在山姆会员商店的搜索结果列表页面，请严格按着以下操作步骤操作:1.请点击")) {
            current_ = instruction.substr(instruction.find("1.请点击") + std::string("1.请点击").size());
            current_ = current_.substr(0, current_.find("进入商品信息页面"));
            return succeeded(nlohmann::json{{"result_bool", true}});
        }
        if (instruction == priceAndReviewsInstruction()) return succeeded("任务完成。", "price of " + current_);
        if (instruction == productImagesInstruction(true)) return succeeded("任务完成。", "images of " + current_);
        return succeeded("done");
    }

    std::atomic<int> tasks{0};
    int dieAt = 0;        // this task and every later one find no phone
    int interruptAt = 0;  // this task is interrupted
    int refuseAt = 0;     // this task meets a standing refusal
    std::atomic<int> groupsSeen{0};  // tasks handed on as one of a shopping run's
    std::function<void()> beforeTask;

private:
    std::string name_;
    std::ostream& output_;
    std::string current_;
};

std::vector<Product> products(int count) {
    std::vector<Product> list;
    for (int i = 1; i <= count; ++i) list.push_back({i, "商品" + std::to_string(i), "", "", ""});
    return list;
}

std::string details(const std::string& name) { return "price of " + name + "\nimages of " + name; }

class PhonePoolTest : public ::testing::Test {
protected:
    StorePhone& addPhone(const std::string& name) {
        outputs.push_back(std::make_unique<std::ostringstream>());
        runners.push_back(std::make_unique<StorePhone>(name, *outputs.back()));
        phones.push_back({name, *runners.back(), *outputs.back()});
        return *runners.back();
    }

    StageEnd run(std::vector<Product>& list) {
        return fetchDetailsOnPhones(phones, nullptr, list, console, dir.path(), clock, log);
    }

    // The block printed for a product: from its "[i/n] name" line up to its progress line.
    std::string blockOf(const std::string& text, const std::string& productLine) {
        const auto start = text.find(productLine);
        if (start == std::string::npos) return {};
        const auto end = text.find("进度: ", start);
        return text.substr(start, end - start);
    }

    std::ostringstream console;
    std::vector<std::unique_ptr<std::ostringstream>> outputs;
    std::vector<std::unique_ptr<StorePhone>> runners;
    std::vector<PoolPhone> phones;
    fakes::FakeTaskRunner unused{{}, console};  // the log only appends here
    LoggingTaskRunner log{unused};
    platform::PrivateTempDir dir{"phone-pool-test"};
    FakeClock clock;
};

TEST_F(PhonePoolTest, SharesTheProductsOutAndPrintsEachBlockWholeWithItsPhone) {
    auto list = products(5);
    {
        std::ostringstream messages;
        ProductCache(dir.path(), 24, messages, clock).set("商品3", "cached text", "");
    }
    auto& a = addPhone("A");
    auto& b = addPhone("B");
    ASSERT_EQ(run(list), StageEnd::completed);
    const auto text = console.str();

    EXPECT_TRUE(text.starts_with("视觉模型【深度穿透，获取详细信息】\n[3/5] 商品3\n ✓ 使用缓存\n进度: 已完成 1/5\n")) << text;
    for (const auto& product : list) {
        SCOPED_TRACE(product.name);
        EXPECT_EQ(product.productDetailInfo, product.name == "商品3" ? "cached text" : details(product.name));
        if (product.name == "商品3") continue;
        const auto block = blockOf(text, "[" + std::to_string(product.index) + "/5] " + product.name + "\n");
        // Marked with one phone, and holding that phone's tasks only: five of them, in a row.
        const bool onA = platform::contains(block, " 手机: A\n");
        EXPECT_NE(onA, platform::contains(block, " 手机: B\n")) << block;
        EXPECT_FALSE(platform::contains(block, onA ? "(B task" : "(A task")) << block;
        EXPECT_TRUE(platform::contains(block, " ←退出商品信息页面\n")) << block;
    }
    EXPECT_TRUE(platform::contains(text, "进度: 已完成 5/5\n"));
    EXPECT_EQ(a.tasks + b.tasks, 4 * 5);

    // The log holds each visit's runs together, opening with the product's page.
    ASSERT_EQ(log.runs().size(), 4u * 5);
    for (std::size_t i = 0; i < log.runs().size(); i += 5)
        EXPECT_TRUE(log.runs()[i].instruction.starts_with(enterProductPageInstruction("商品").substr(0, 60)));
    // Every product visited went to the cache, through this thread alone.
    std::ostringstream messages;
    ProductCache cache(dir.path(), 24, messages, clock);
    for (const auto& product : list) EXPECT_TRUE(cache.get(product.name).has_value()) << product.name;
}

TEST_F(PhonePoolTest, APhoneThatDiesIsNamedOnceAndItsProductGoesToTheOthers) {
    auto list = products(4);
    auto& a = addPhone("A");
    auto& b = addPhone("B");
    b.dieAt = 2;  // in the middle of its first product
    // A holds on until B has died, so that B gets a product at all.
    a.beforeTask = [&b] {
        while (b.tasks < 2) std::this_thread::yield();
    };
    ASSERT_EQ(run(list), StageEnd::completed);
    const auto text = console.str();
    const auto line = phoneLeavesLine("B", "adb: device 'B' not found") + "\n";
    EXPECT_EQ(platform::split(text, line).size(), 2u) << text;  // exactly once
    EXPECT_FALSE(platform::contains(text, " 手机: B\n")) << text;  // its unfinished block is not shown
    for (const auto& product : list) EXPECT_EQ(product.productDetailInfo, details(product.name)) << product.name;
    EXPECT_EQ(b.tasks, 2);
}

TEST_F(PhonePoolTest, WithNoPhoneLeftTheRestKeepTheirDetails) {
    auto list = products(3);
    list[2].productDetailInfo = "before";
    addPhone("A").dieAt = 1;
    addPhone("B").dieAt = 1;
    ASSERT_EQ(run(list), StageEnd::completed);
    const auto text = console.str();
    EXPECT_TRUE(platform::contains(text, phoneLeavesLine("A", "adb: device 'A' not found")));
    EXPECT_TRUE(platform::contains(text, phoneLeavesLine("B", "adb: device 'B' not found")));
    EXPECT_FALSE(platform::contains(text, "进度: "));
    EXPECT_EQ(list[0].productDetailInfo, "");
    EXPECT_EQ(list[2].productDetailInfo, "before");
}

TEST_F(PhonePoolTest, AnInterruptEndsTheStageOnceEveryPhoneHasStopped) {
    // Ctrl-C reaches every running task at once; no phone starts another product after it.
    auto list = products(6);
    auto& a = addPhone("A");
    auto& b = addPhone("B");
    a.interruptAt = b.interruptAt = 2;
    EXPECT_EQ(run(list), StageEnd::interrupted);
    EXPECT_LE(a.tasks + b.tasks, 4);
    EXPECT_FALSE(platform::contains(console.str(), "进度: "));
    for (const auto& product : list) EXPECT_EQ(product.productDetailInfo, "");
}

TEST_F(PhonePoolTest, EveryTaskOnEveryPhoneCarriesTheRunsGroupAndItsProduct) {
    auto list = products(4);
    auto& a = addPhone("A");
    auto& b = addPhone("B");
    log.setGroup(runrecord::RunGroup{"20260301-080509-42", "购物: 酸奶", "", ""});
    ASSERT_EQ(run(list), StageEnd::completed);
    EXPECT_EQ(a.groupsSeen + b.groupsSeen, a.tasks + b.tasks);
    for (const auto& agentRun : log.runs()) {
        ASSERT_TRUE(agentRun.product);
        const auto position = std::to_string(std::stoi(agentRun.product->substr(std::string("商品").size()))) + "/4 ";
        EXPECT_TRUE(agentRun.stage.starts_with(position)) << agentRun.stage;
    }
}

TEST_F(PhonePoolTest, AStandingRefusalStopsEveryPhone) {
    auto list = products(6);
    auto& a = addPhone("A");
    auto& b = addPhone("B");
    a.refuseAt = b.refuseAt = 1;
    EXPECT_EQ(run(list), StageEnd::serviceRefused);
    // No recovery after the refusal, and no other product: one task at most on each phone.
    EXPECT_LE(a.tasks, 1);
    EXPECT_LE(b.tasks, 1);
    EXPECT_GE(a.tasks + b.tasks, 1);
    for (const auto& product : list) EXPECT_EQ(product.productDetailInfo, "");
}

TEST(PhoneFailureTest, OnlyAMissingScreenshotTakesThePhoneOut) {
    auto noPicture = [](std::optional<std::string> cause) {
        auto result = failed("异常：finish action的message为空");
        result.phoneGone = true;
        result.cause = std::move(cause);
        return result;
    };
    auto anotherFailure = failed("异常：finish action的message为空");
    anotherFailure.cause = "Model service: HTTP 500";
    auto interrupted = fakes::interrupted();
    interrupted.phoneGone = true;
    const struct {
        const char* name;
        TaskResult result;
        std::optional<std::string> cause;
    } cases[] = {
        {"succeeded", succeeded("done"), std::nullopt},
        {"with its cause", noPicture("cannot reach the adb server at tcp:5037"), "cannot reach the adb server at tcp:5037"},
        {"without one", noPicture(std::nullopt), "异常：finish action的message为空"},
        {"another failure", anotherFailure, std::nullopt},
        {"interrupted", interrupted, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phoneFailure(c.result), c.cause);
    }
}

}  // namespace
}  // namespace basketeer

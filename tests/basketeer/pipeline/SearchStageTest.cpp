/*
 * Checks the search stage's agent instructions and its three stage helpers. The two fixed
 * instructions must match exactly. The search instruction puts the keyword in verbatim and adds a
 * delivery sentence only for two option values. Each helper prints its vision-model header, hands
 * its instruction to the task runner and returns the runner's result unchanged. The last test
 * expects the queued fake results back in call order, so its three calls run enter, search,
 * record.
 */
#include "basketeer/pipeline/SearchStage.h"

#include <sstream>

#include <gtest/gtest.h>

#include "basketeer/StageFakes.h"
#include "basketeer/pipeline/Instructions.h"

namespace basketeer {
namespace {

using fakes::FakeTaskRunner;
using fakes::failed;
using fakes::succeeded;

// Both fixed instructions are compared character for character, so any change to their wording,
// quotes or line breaks must be copied here.
TEST(SearchStageTest, FixedInstructionsAreExact) {
    EXPECT_EQ(enterSearchPageInstruction(),
              "1.我们首先要按着以下规则进入'山姆会员商店'的'搜索页面':\n"
              "如果现在不在'山姆会员商店'，则首先启动山姆会员商店，然后进入'搜索页面'；\n"
              "否则如果已经在'山姆会员商店'的首页，则进入'搜索页面'；\n"
              "否则如果已经在'山姆会员商店'的'搜索结果页面'，则点击返回按钮返回'搜索页面';\n"
              "否则如果已经在'山姆会员商店'但不在'搜索结果页面'，则首先返回到'山姆会员商店'的首页，然后进入'搜索页面';\n"
              "2.然后不要进行任何操作，任务结束。");
    EXPECT_EQ(recordProductListInstruction(),
              "你现在是在山姆会员商店的搜索结果列表页面，这个列表包含了两部分：第一部分是搜索结果，一直到\"为您推荐\"为止。"
              "\"为您推荐\"下面的部分不是搜索结果，我们不用管\"为您推荐\"下面的部分；下面请严格按着以下操作步骤操作：\n"
              "1. 如果页面显示\"抱歉，没有找到相关商品\"，则任务结束返回数据；\n"
              "2. 否则是有搜索结果。这时候我们只看第一屏，不用往下滑，Record所看到的每一条商品的title和subtitle、"
              "subtitle下面的那行辅助信息和价格信息，然后任务结束返回数据。\n"
              "任务结束时返回数据格式：用JSON格式返回，格式如下：\n"
              "{\"result_count\": 商品数量（整数）}");
}

TEST(SearchStageTest, SearchInstructionCarriesKeywordAndDeliverySentence) {
    const std::string head = "1. 你现在是在山姆会员商店的搜索页面，下面请严格按着以下操作步骤操作：\n2. 点击搜索框，然后输入搜索词：";
    const std::string middle = "；\n3. 点击搜索，会进入一个列表页";
    // The delivery sentence sits between the list-page clause and the closing full stop; the cases
    // below build it from the option value.
    const auto sentence = [](const std::string& option) {
        return "，然后点击列表上方'" + option + "'（必须点击，不允许略过这一步），点击后会重新搜索，结果还是在当前列表页";
    };
    // The cases cover an empty option, the two options that add the sentence, another option that
    // adds nothing, and a keyword holding the separator and a newline that goes in unescaped, with
    // no option read out of it.
    const struct {
        const char* name;
        std::string keyword;
        std::string option;
        std::string expected;
    } cases[] = {
        {"no option", "酸奶", "", head + "酸奶" + middle + "."},
        {"express", "酸奶", "极速达", head + "酸奶" + middle + sentence("极速达") + "."},
        {"nationwide", "面包", "全国配", head + "面包" + middle + sentence("全国配") + "."},
        {"other option adds nothing", "面包", "当日达", head + "面包" + middle + "."},
        {"keyword verbatim", "牛奶；\n-d 全国配", "", head + "牛奶；\n-d 全国配" + middle + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(searchInstruction(c.keyword, c.option), c.expected);
    }
}

TEST(SearchStageTest, EachTaskFollowsItsHeaderAndResultsPassThrough) {
    std::ostringstream console;
    // Three queued results: a success with a message, a process failure, then a success whose
    // finish data holds result_count 3.
    FakeTaskRunner runner({succeeded("进入了"), failed("Process exited with status 2"), succeeded({{"result_count", 3}})},
                          console);
    const auto entered = enterSearchPage(runner, console);
    const auto searched = performSearchAndApplyDeliveryOption(runner, console, "酸奶", "全国配");
    const auto recorded = recordProductList(runner, console);

    // Each "(agent task N)" line follows its header, so a header is printed before its task runs.
    EXPECT_EQ(console.str(),
              "视觉模型【进入搜索页】\n(agent task 1)\n"
              "视觉模型【搜索商品】\n(agent task 2)\n"
              "视觉模型【记录搜索结果列表信息】\n(agent task 3)\n");
    ASSERT_EQ(runner.instructions.size(), 3u);
    EXPECT_EQ(runner.instructions[0], enterSearchPageInstruction());
    EXPECT_EQ(runner.instructions[1], searchInstruction("酸奶", "全国配"));
    EXPECT_EQ(runner.instructions[2], recordProductListInstruction());
    EXPECT_TRUE(entered.succeeded);
    EXPECT_FALSE(searched.succeeded);
    // The failure passes through with the same description as a freshly built failed result.
    EXPECT_EQ(describeResult(searched), describeResult(failed("Process exited with status 2")));
    // ASSERT_NE stops the test before the dereference below when the member is missing.
    ASSERT_NE(recorded.finishMember("result_count"), nullptr);
    EXPECT_EQ(*recorded.finishMember("result_count"), 3);
}

}  // namespace
}  // namespace basketeer

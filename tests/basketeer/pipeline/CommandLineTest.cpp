/*
 * Pins parseArguments, printBanner and analyzerSetupWarning. The tests cover which argument lists
 * end the program, with what status and error-stream text, and which values a good list yields.
 * They also fix the exact banner text, including the analyzer warning that follows its model
 * lines.
 */
#include "basketeer/pipeline/CommandLine.h"

#include <sstream>

#include <gtest/gtest.h>

namespace basketeer {
namespace {

// The usage text that every usage error and help request must print exactly.
const std::string kUsage =
    "用法: Basketeer -s <搜索词> -p <偏好> [-d <配送选项>]\n"
    "      Basketeer --search <搜索词> --preference <偏好> [--delivery <配送选项>]\n"
    "\n"
    "参数:\n"
    "  -s, --search       搜索的商品名称（如：酸奶）\n"
    "  -p, --preference   用户偏好字符串（如：'无糖/低糖，不要深加工食品'）\n"
    "  -d, --delivery     [可选] 配送选项 ('极速达' 或 '全国配')\n"
    "                     不指定则为山姆app默认情况，搜索结果两者都包括\n"
    "\n"
    "示例:\n"
    "  Basketeer -s 酸奶 -p '无糖/低糖，配料表干净'\n"
    "  Basketeer --search 面包 --preference '全麦，无添加糖' --delivery 极速达\n";

TEST(CommandLineTest, ParseArgumentsExitPaths) {
    // Help wins even when required options are missing, and exits 0. A missing value, a missing
    // option or an unknown option exits 1 with the usage text, an unknown option being named
    // first. A delivery other than the two allowed words exits 1 with only its own error line and
    // no usage.
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int status;
        std::string err;
    } cases[] = {
        {"program name alone", {"basketeer"}, 1, kUsage},
        {"help", {"basketeer", "-h"}, 0, kUsage},
        {"long help", {"basketeer", "--help"}, 0, kUsage},
        {"help before missing -p", {"basketeer", "-s", "酸奶", "-h"}, 0, kUsage},
        {"-s without value", {"basketeer", "-p", "无糖", "-s"}, 1, kUsage},
        {"-p without value", {"basketeer", "-s", "酸奶", "-p"}, 1, kUsage},
        {"missing -p", {"basketeer", "-s", "酸奶"}, 1, kUsage},
        {"missing -s after trailing -d", {"basketeer", "-p", "无糖", "-d"}, 1, kUsage},
        {"unknown argument", {"basketeer", "-s", "酸奶", "-p", "无糖", "-x"}, 1, "未知参数: -x\n" + kUsage},
        {"options are exact", {"basketeer", "-S", "酸奶"}, 1, "未知参数: -S\n" + kUsage},
        {"bad delivery", {"basketeer", "-s", "酸奶", "-p", "无糖", "-d", "当日达"}, 1,
         "错误: 配送选项只能是 '极速达' 或 '全国配'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream err;
        const auto parsed = parseArguments(c.argv, err);
        // No case in this table may yield arguments.
        EXPECT_FALSE(parsed.arguments);
        EXPECT_EQ(parsed.exitStatus, c.status);
        EXPECT_EQ(err.str(), c.err);
    }
}

TEST(CommandLineTest, ParseArgumentsValues) {
    // A trailing -d with no value is accepted as an empty delivery, a later option overwrites an
    // earlier one, and the word after an option is taken as its value even when it starts with -.
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string search, preferences, delivery;
    } cases[] = {
        {"short", {"basketeer", "-s", "酸奶", "-p", "无糖", "-d", "极速达"}, "酸奶", "无糖", "极速达"},
        {"long", {"basketeer", "--preference", "全麦", "--search", "面包", "--delivery", "全国配"}, "面包", "全麦", "全国配"},
        {"trailing -d", {"basketeer", "-s", "酸奶", "-p", "无糖", "-d"}, "酸奶", "无糖", ""},
        {"empty -d", {"basketeer", "-s", "酸奶", "-p", "无糖", "-d", ""}, "酸奶", "无糖", ""},
        {"second -s wins", {"basketeer", "-s", "酸奶", "-s", "牛奶", "-p", "无糖"}, "牛奶", "无糖", ""},
        {"values may start with -", {"basketeer", "-s", "-p", "-p", "-s"}, "-p", "-s", ""},
        {"empty values count as given", {"basketeer", "-s", "", "-p", ""}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream err;
        const auto parsed = parseArguments(c.argv, err);
        ASSERT_TRUE(parsed.arguments);
        EXPECT_EQ(parsed.arguments->searchKeyword, c.search);
        EXPECT_EQ(parsed.arguments->preferences, c.preferences);
        EXPECT_EQ(parsed.arguments->deliveryOption, c.delivery);
        // A good list writes nothing to the error stream.
        EXPECT_EQ(err.str(), "");
    }
}

TEST(CommandLineTest, Banner) {
    AssistantConfig config;
    config.visionBaseURL = "https://api.deepseek.com/v1";
    config.visionModel = "vl-model";
    config.visionEnableThinking = true;
    config.analyzerBaseURL = "http://127.0.0.1:8000/v1";
    config.analyzerAPIKey = "sk-analysis";
    config.analyzerModel = "text-model";
    config.enableThinking = false;
    const std::string models =
        "\n模型配置\n"
        "[视觉模型] DeepSeek | vl-model | 思考模式：开启\n"
        "[分析决策模型] 127.0.0.1 | text-model | 思考模式：关闭\n"
        "\n";

    std::ostringstream withDelivery;
    printBanner({"酸奶", "无糖", "极速达"}, config, withDelivery);
    EXPECT_EQ(withDelivery.str(), "Basketeer - 智能购物助手\n搜索词: 酸奶\n偏好/要求: 无糖\n配送: 极速达\n" + models);

    std::ostringstream without;
    // With an empty delivery the 配送 line is left out.
    printBanner({"酸奶", "无糖", ""}, config, without);
    EXPECT_EQ(without.str(), "Basketeer - 智能购物助手\n搜索词: 酸奶\n偏好/要求: 无糖\n" + models);
}

TEST(CommandLineTest, AnalyzerSetupWarningFollowsTheModelLine) {
    const std::string line = "⚠️ 分析模型配置不完整（config.ini 的 [analyzer]）: ";
    const std::string end = "；筛选和评价商品时将会失败";
    const struct {
        const char* label;
        std::string key;
        std::string baseURL;
        std::optional<std::string> warning;
    } cases[] = {
        {"usable", "sk-1", "https://dashscope.aliyuncs.com/compatible-mode/v1", std::nullopt},
        {"nothing configured", "", "", line + "api_key 为空，base_url 为空" + end},
        {"the example's key", "your-api-key-here", "https://api.openai.com/v1", line + "api_key 仍是示例值" + end},
        {"an address without a scheme", "sk-1", "api.openai.com/v1", line + "base_url 不是有效的网址" + end},
    };
    // An empty key and an empty URL are reported together in one line, joined by a comma; a
    // placeholder key and a base URL without a scheme each get their own wording.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AssistantConfig config;
        config.analyzerAPIKey = c.key;
        config.analyzerBaseURL = c.baseURL;
        config.analyzerModel = "m";
        EXPECT_EQ(analyzerSetupWarning(config), c.warning);
        std::ostringstream banner;
        printBanner({"酸奶", "无糖", ""}, config, banner);
        // rfind finds the last model line, so what follows is the warning, if any, and then the
        // blank line that closes the banner.
        const std::string modelLine = "思考模式：开启\n";
        const auto shown = banner.str().substr(banner.str().rfind(modelLine) + modelLine.size());
        EXPECT_EQ(shown, (c.warning ? *c.warning + "\n" : "") + "\n");
    }
}

}  // namespace
}  // namespace basketeer

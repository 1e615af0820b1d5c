/*
 * Reads the command line into Arguments, printing the usage text and giving a status when it
 * cannot. Also prints the opening banner with the model settings and any warning about an
 * incomplete analyzer setup.
 */
#include "basketeer/pipeline/CommandLine.h"

#include <string_view>

#include "basketeer/pipeline/Instructions.h"
#include "basketeer/pipeline/SectionHeaders.h"
#include "platform/ChatCompletions.h"
#include "platform/Http.h"

namespace basketeer {

namespace {

// The key config.ini.example ships with.
constexpr std::string_view kPlaceholderKey = "your-api-key-here";

constexpr std::string_view kUsage =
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

// Every usage exit returns no arguments. The callers here pass status 1, except for help, which
// passes 0.
ParsedArguments usageExit(std::ostream& console, int status) {
    printUsage(console);
    return {std::nullopt, status};
}

}  // namespace

void printUsage(std::ostream& console) { console << kUsage << std::flush; }

ParsedArguments parseArguments(const std::vector<std::string>& argv, std::ostream& console) {
    // argv[0] is the program, so with nothing after it there is nothing to parse.
    if (argv.size() < 2) return usageExit(console, 1);

    std::optional<std::string> searchKeyword;
    std::optional<std::string> preferences;
    std::optional<std::string> deliveryOption;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const auto& argument = argv[i];
        // A value is taken from the next entry whatever it looks like: "-s -p" sets the search
        // word to "-p". When an option is repeated, the last value is kept.
        const bool hasValue = i + 1 < argv.size();
        if (argument == "-s" || argument == "--search") {
            if (!hasValue) return usageExit(console, 1);
            searchKeyword = argv[++i];
        } else if (argument == "-p" || argument == "--preference") {
            if (!hasValue) return usageExit(console, 1);
            preferences = argv[++i];
        } else if (argument == "-d" || argument == "--delivery") {
            // A trailing -d means no delivery option.
            if (!hasValue) {
                // The reset also drops a value that an earlier -d gave: "-d 极速达 -d" ends with no
                // delivery option. Having no value means -d was the last entry, so the break only
                // ends the loop.
                deliveryOption.reset();
                break;
            }
            deliveryOption = argv[++i];
        } else if (argument == "-h" || argument == "--help") {
            // Help wins over anything before it, and entries after it are not read.
            return usageExit(console, 0);
        } else {
            console << "未知参数: " << argument << "\n";
            return usageExit(console, 1);
        }
    }
    // Both -s and -p are required; -d is not.
    if (!searchKeyword || !preferences) return usageExit(console, 1);

    Arguments arguments{*searchKeyword, *preferences, deliveryOption.value_or("")};
    // An empty value, whether -d was absent or given as '', means no option. Any other value must
    // be one of the two names, and this error prints no usage.
    if (!arguments.deliveryOption.empty() && arguments.deliveryOption != kExpressDelivery &&
        arguments.deliveryOption != kNationwideDelivery) {
        console << "错误: 配送选项只能是 '极速达' 或 '全国配'\n" << std::flush;
        return {std::nullopt, 1};
    }
    return {arguments, 0};
}

void printBanner(const Arguments& arguments, const AssistantConfig& config, std::ostream& console) {
    const auto thinking = [](bool on) { return on ? "开启" : "关闭"; };
    console << "Basketeer - 智能购物助手\n";
    console << "搜索词: " << arguments.searchKeyword << "\n";
    console << "偏好/要求: " << arguments.preferences << "\n";
    if (!arguments.deliveryOption.empty()) console << "配送: " << arguments.deliveryOption << "\n";
    console << "\n" << "模型配置\n";
    console << "[视觉模型] " << platformName(config.visionBaseURL) << " | " << config.visionModel
        << " | 思考模式：" << thinking(config.visionEnableThinking) << "\n";
    console << "[分析决策模型] " << platformName(config.analyzerBaseURL) << " | " << config.analyzerModel
        << " | 思考模式：" << thinking(config.enableThinking) << "\n";
    // The analyzer warning, when there is one, is printed as the banner's last line.
    if (auto warning = analyzerSetupWarning(config)) console << *warning << "\n";
    console << "\n" << std::flush;
}

std::optional<std::string> analyzerSetupWarning(const AssistantConfig& config) {
    std::vector<std::string> problems;
    // An empty key and the placeholder key are reported as separate problems, with at most one
    // problem per setting.
    if (config.analyzerAPIKey.empty()) problems.emplace_back("api_key 为空");
    else if (config.analyzerAPIKey == kPlaceholderKey) problems.emplace_back("api_key 仍是示例值");
    if (config.analyzerBaseURL.empty()) problems.emplace_back("base_url 为空");
    else if (!platform::isValidUrl(platform::chatCompletionsUrl(config.analyzerBaseURL)))
        problems.emplace_back("base_url 不是有效的网址");
    if (problems.empty()) return std::nullopt;
    std::string line = "⚠️ 分析模型配置不完整（config.ini 的 [analyzer]）: ";
    // Problems are joined with "，". With an empty key and an empty base_url, the line ends
    // "api_key 为空，base_url 为空；筛选和评价商品时将会失败".
    for (std::size_t i = 0; i < problems.size(); ++i) line += (i == 0 ? "" : "，") + problems[i];
    return line + "；筛选和评价商品时将会失败";
}

}  // namespace basketeer

#include "basketeer/pipeline/Pipeline.h"

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "basketeer/analysis/ProductAnalyzer.h"
#include "basketeer/pipeline/DetailStage.h"
#include "basketeer/pipeline/Instructions.h"
#include "basketeer/pipeline/SearchStage.h"
#include "basketeer/report/Report.h"
#include "basketeer/report/SectionHeaders.h"
#include "platform/ChatCompletions.h"
#include "platform/Http.h"
#include "platform/Interrupt.h"
#include "platform/JsonNumbers.h"

namespace basketeer {

namespace {

// The key config.ini.example ships with.
constexpr std::string_view kPlaceholderKey = "your-api-key-here";

// 128 plus the signal, as a shell reports a program ended by it: 130 for Ctrl-C, 143 for SIGTERM.
int interruptedStatus() {
    const int signal = platform::interruptSignal();
    return 128 + (signal != 0 ? signal : SIGINT);
}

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

ParsedArguments usageExit(std::ostream& console, int status) {
    printUsage(console);
    return {std::nullopt, status};
}

// The agent's count from the record-list finish message {"result_count": n}; 0 when absent. A
// count written as a fraction or a text is no count.
std::int64_t resultCount(const TaskResult& result) {
    const auto* count = result.finishMember("result_count");
    if (count == nullptr) return 0;
    return platform::clampedIntegerValue(*count).value_or(0);
}

// The recorded page text, or the agent's console output when it recorded nothing.
std::optional<std::string> recordedListText(const TaskResult& result) {
    if (result.record && !result.record->empty()) return result.record;
    return result.rawOutput;
}

}  // namespace

void printUsage(std::ostream& console) { console << kUsage << std::flush; }

ParsedArguments parseArguments(const std::vector<std::string>& argv, std::ostream& console) {
    if (argv.size() < 2) return usageExit(console, 1);

    std::optional<std::string> searchKeyword;
    std::optional<std::string> preferences;
    std::optional<std::string> deliveryOption;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const auto& argument = argv[i];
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
                deliveryOption.reset();
                break;
            }
            deliveryOption = argv[++i];
        } else if (argument == "-h" || argument == "--help") {
            return usageExit(console, 0);
        } else {
            console << "未知参数: " << argument << "\n";
            return usageExit(console, 1);
        }
    }
    if (!searchKeyword || !preferences) return usageExit(console, 1);

    Arguments arguments{*searchKeyword, *preferences, deliveryOption.value_or("")};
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
    if (auto warning = analyzerSetupWarning(config)) console << *warning << "\n";
    console << "\n" << std::flush;
}

std::optional<std::string> analyzerSetupWarning(const AssistantConfig& config) {
    std::vector<std::string> problems;
    if (config.analyzerAPIKey.empty()) problems.emplace_back("api_key 为空");
    else if (config.analyzerAPIKey == kPlaceholderKey) problems.emplace_back("api_key 仍是示例值");
    if (config.analyzerBaseURL.empty()) problems.emplace_back("base_url 为空");
    else if (!platform::isValidUrl(platform::chatCompletionsUrl(config.analyzerBaseURL)))
        problems.emplace_back("base_url 不是有效的网址");
    if (problems.empty()) return std::nullopt;
    std::string line = "⚠️ 分析模型配置不完整（config.ini 的 [analyzer]）: ";
    for (std::size_t i = 0; i < problems.size(); ++i) line += (i == 0 ? "" : "，") + problems[i];
    return line + "；筛选和评价商品时将会失败";
}

std::string formatElapsed(double seconds) {
    // A clock set back during the run gives no negative duration.
    const auto total = seconds > 0 ? static_cast<std::int64_t>(std::trunc(seconds)) : std::int64_t{0};
    const auto minutes = total / 60;
    const auto rest = total - 60 * minutes;
    if (total < 60) return "完成，总计" + std::to_string(rest) + "秒";
    return "完成，总计" + std::to_string(minutes) + "分" + std::to_string(rest) + "秒";
}

int runPipeline(const Arguments& arguments, PipelineContext& context) {
    auto& console = context.console;
    printBanner(arguments, context.config, console);

    const auto startTime = context.clock.now();

    const auto entered = enterSearchPage(context.executor, console);
    if (entered.interrupted) return interruptedStatus();
    if (!entered.success) {
        console << "❌ 进入搜索页失败: " << describeResult(entered) << "\n" << std::flush;
        return 1;
    }

    console << "\n" << std::flush;
    const auto searched =
        performSearchAndApplyDeliveryOption(context.executor, console, arguments.searchKeyword,
                                            arguments.deliveryOption);
    if (searched.interrupted) return interruptedStatus();
    if (!searched.success) {
        console << "❌ 搜索失败: " << describeResult(searched) << "\n" << std::flush;
        return 1;
    }

    console << "\n" << std::flush;
    const auto recorded = recordProductList(context.executor, console);
    if (recorded.interrupted) return interruptedStatus();
    if (!recorded.success) {
        console << "❌ 记录搜索结果列表失败: " << describeResult(recorded) << "\n" << std::flush;
        return 1;
    }

    const auto count = resultCount(recorded);
    // A negative count from the agent is as good as none.
    if (count <= 0) {
        console << "❌ 没有找到相关商品\n" << std::flush;
        return 0;
    }
    const auto finalSearchResult = recordedListText(recorded);
    if (!finalSearchResult) {
        console << "❌ 未成功记录搜索结果列表\n" << std::flush;
        return 0;
    }
    console << "✓ 找到 " << count << " 个商品\n" << "\n" << std::flush;

    const bool streaming = context.config.enableStreaming;
    auto filtered = parseAndFilterProducts(context.apiClient, console, *finalSearchResult, arguments.searchKeyword,
                                           arguments.preferences, streaming);
    if (platform::interruptRequested()) return interruptedStatus();
    // In streaming mode the reasoning was already shown as it arrived.
    if (!streaming) displayReasoning(filtered.reasoning, console);
    displayFilteredOutProducts(filtered.filteredOut, console);

    if (filtered.products.empty()) {
        console << "❌ 未能解析商品列表或没有符合偏好的商品\n" << std::flush;
        return 1;
    }
    displayFilteredProducts(filtered.products, console);
    console << "\n" << std::flush;

    if (fetchDetailsForEachCandidateProduct(context.executor, filtered.products, console, context.cacheDir,
                                            context.clock) == StageEnd::interrupted)
        return interruptedStatus();
    console << "\n" << std::flush;

    const auto evaluation = evaluateAndRecommend(context.apiClient, console, filtered.products, arguments.searchKeyword,
                                                 arguments.preferences, filtered.filteredOut, streaming);
    if (platform::interruptRequested()) return interruptedStatus();

    const std::chrono::duration<double> elapsed = context.clock.now() - startTime;
    console << formatElapsed(elapsed.count()) << "\n" << std::flush;

    formatAndDisplayRecommendations(evaluation.recommendation, context.out);
    return 0;
}

}  // namespace basketeer

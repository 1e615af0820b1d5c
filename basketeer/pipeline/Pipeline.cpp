#include "basketeer/pipeline/Pipeline.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "basketeer/pipeline/DetailStage.h"
#include "basketeer/pipeline/Instructions.h"
#include "basketeer/analysis/ProductAnalyzer.h"
#include "basketeer/report/Report.h"
#include "basketeer/pipeline/SearchStage.h"
#include "basketeer/report/SectionHeaders.h"
#include "platform/Interrupt.h"

namespace basketeer {

namespace {

constexpr int kInterruptedStatus = 130;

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

ParsedArguments usageExit(std::ostream& err, int status) {
    printUsage(err);
    return {std::nullopt, status};
}

// The agent's count from the record-list finish message {"result_count": n}; 0 when absent.
std::int64_t resultCount(const nlohmann::json& result) {
    auto finish = result.find("finish");
    if (finish == result.end() || !finish->is_object()) return 0;
    auto count = finish->find("result_count");
    if (count == finish->end()) return 0;
    if (count->is_number_unsigned()) {
        const auto value = count->get<std::uint64_t>();
        const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(value > limit ? limit : value);
    }
    if (count->is_number_integer()) return count->get<std::int64_t>();
    return 0;
}

// The recorded page text, or the agent's console output when it recorded nothing.
std::optional<std::string> recordedListText(const nlohmann::json& result) {
    auto record = result.find("record");
    if (record != result.end() && record->is_string() && !record->get<std::string>().empty())
        return record->get<std::string>();
    auto raw = result.find("raw_output");
    if (raw != result.end() && raw->is_string()) return raw->get<std::string>();
    return std::nullopt;
}

}  // namespace

void printUsage(std::ostream& err) { err << kUsage << std::flush; }

ParsedArguments parseArguments(const std::vector<std::string>& argv, std::ostream& err) {
    if (argv.size() < 2) return usageExit(err, 1);

    std::optional<std::string> searchKeyword;
    std::optional<std::string> preferences;
    std::optional<std::string> deliveryOption;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const auto& argument = argv[i];
        const bool hasValue = i + 1 < argv.size();
        if (argument == "-s" || argument == "--search") {
            if (!hasValue) return usageExit(err, 1);
            searchKeyword = argv[++i];
        } else if (argument == "-p" || argument == "--preference") {
            if (!hasValue) return usageExit(err, 1);
            preferences = argv[++i];
        } else if (argument == "-d" || argument == "--delivery") {
            // A trailing -d means no delivery option.
            if (!hasValue) {
                deliveryOption.reset();
                break;
            }
            deliveryOption = argv[++i];
        } else if (argument == "-h" || argument == "--help") {
            return usageExit(err, 0);
        } else {
            err << "未知参数: " << argument << "\n";
            return usageExit(err, 1);
        }
    }
    if (!searchKeyword || !preferences) return usageExit(err, 1);

    Arguments arguments{*searchKeyword, *preferences, deliveryOption.value_or("")};
    if (!arguments.deliveryOption.empty() && arguments.deliveryOption != kExpressDelivery &&
        arguments.deliveryOption != kNationwideDelivery) {
        err << "错误: 配送选项只能是 '极速达' 或 '全国配'\n" << std::flush;
        return {std::nullopt, 1};
    }
    return {arguments, 0};
}

void printBanner(const Arguments& arguments, const AssistantConfig& config, std::ostream& err) {
    const auto thinking = [](bool on) { return on ? "开启" : "关闭"; };
    err << "Basketeer - 智能购物助手\n";
    err << "搜索词: " << arguments.searchKeyword << "\n";
    err << "偏好/要求: " << arguments.preferences << "\n";
    if (!arguments.deliveryOption.empty()) err << "配送: " << arguments.deliveryOption << "\n";
    err << "\n" << "模型配置\n";
    err << "[视觉模型] " << platformName(config.visionBaseURL) << " | " << config.visionModel
        << " | 思考模式：" << thinking(config.visionEnableThinking) << "\n";
    err << "[分析决策模型] " << platformName(config.analyzerBaseURL) << " | " << config.analyzerModel
        << " | 思考模式：" << thinking(config.enableThinking) << "\n";
    err << "\n" << std::flush;
}

std::string describeResult(const nlohmann::json& result) {
    // Objects keep their keys sorted; invalid UTF-8 from the agent's output must not throw.
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
    auto& err = context.err;
    printBanner(arguments, context.config, err);

    const auto startTime = context.clock.now();

    const auto entered = enterSearchPage(context.executor);
    if (entered.interrupted) return kInterruptedStatus;
    if (!entered.success) {
        err << "❌ 进入搜索页失败: " << describeResult(entered.result) << "\n" << std::flush;
        return 1;
    }

    err << "\n" << std::flush;
    const auto searched =
        performSearchAndApplyDeliveryOption(context.executor, arguments.searchKeyword, arguments.deliveryOption);
    if (searched.interrupted) return kInterruptedStatus;
    if (!searched.success) {
        err << "❌ 搜索失败: " << describeResult(searched.result) << "\n" << std::flush;
        return 1;
    }

    err << "\n" << std::flush;
    const auto recorded = recordProductList(context.executor);
    if (recorded.interrupted) return kInterruptedStatus;
    if (!recorded.success) {
        err << "❌ 记录搜索结果列表失败: " << describeResult(recorded.result) << "\n" << std::flush;
        return 1;
    }

    const auto count = resultCount(recorded.result);
    // A negative count from the agent is as good as none.
    if (count <= 0) {
        err << "❌ 没有找到相关商品\n" << std::flush;
        return 0;
    }
    const auto finalSearchResult = recordedListText(recorded.result);
    if (!finalSearchResult) {
        err << "❌ 未成功记录搜索结果列表\n" << std::flush;
        return 0;
    }
    err << "✓ 找到 " << count << " 个商品\n" << "\n" << std::flush;

    const bool streaming = context.config.enableStreaming;
    auto filtered = parseAndFilterProducts(context.apiClient, *finalSearchResult, arguments.searchKeyword,
                                           arguments.preferences, streaming);
    if (platform::interruptRequested()) return kInterruptedStatus;
    // In streaming mode the reasoning was already shown as it arrived.
    if (!streaming) displayReasoning(filtered.reasoning, err);
    displayFilteredOutProducts(filtered.filteredOut, err);

    if (filtered.products.empty()) {
        err << "❌ 未能解析商品列表或没有符合偏好的商品\n" << std::flush;
        return 1;
    }
    displayFilteredProducts(filtered.products, err);
    err << "\n" << std::flush;

    if (fetchDetailsForEachCandidateProduct(context.executor, filtered.products, err, context.cacheDir,
                                            context.clock) == StageEnd::interrupted)
        return kInterruptedStatus;
    err << "\n" << std::flush;

    const auto evaluation = evaluateAndRecommend(context.apiClient, filtered.products, arguments.searchKeyword,
                                                 arguments.preferences, filtered.filteredOut, streaming);
    if (platform::interruptRequested()) return kInterruptedStatus;

    const std::chrono::duration<double> elapsed = context.clock.now() - startTime;
    err << formatElapsed(elapsed.count()) << "\n" << std::flush;

    formatAndDisplayRecommendations(evaluation.recommendation, context.out);
    return 0;
}

}  // namespace basketeer

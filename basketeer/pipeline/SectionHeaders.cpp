/*
 * Writes the two kinds of section header to a given stream, and maps a model service's base URL to
 * a display name for the banner.
 */
#include "basketeer/pipeline/SectionHeaders.h"

#include <array>
#include <utility>

#include "platform/Http.h"

namespace basketeer {

namespace {

// Public API hosts of the providers named in the banner, tested in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kProviders{{
    {"dashscope.aliyuncs.com", "阿里云百炼"},
    {"api.deepseek.com", "DeepSeek"},
    {"api.siliconflow.cn", "硅基流动"},
    {"open.bigmodel.cn", "智谱AI"},
    {"ark.cn-beijing.volces.com", "火山引擎"},
}};

}  // namespace

void printVisionModelSection(std::ostream& console, std::string_view title) {
    // Flushed so that the header shows before the task's own output starts.
    console << "视觉模型【" << title << "】\n" << std::flush;
}

void printDecisionModelSection(std::ostream& console, std::string_view title) {
    console << "分析决策模型【" << title << "】\n" << std::flush;
}

std::string platformName(std::string_view baseURL) {
    for (const auto& [fragment, name] : kProviders)
        if (baseURL.find(fragment) != std::string_view::npos) return std::string(name);
    std::string url(baseURL);
    if (auto host = platform::urlHost(url)) return *host;
    if (auto host = platform::urlHost("https://" + url)) return *host;
    return url;
}

}  // namespace basketeer

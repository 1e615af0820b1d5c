/*
 * Tests the console section headers, which put a stage name in 【】 after a model label, and
 * platformName, which turns a base URL into a platform's display name.
 */
#include "basketeer/pipeline/SectionHeaders.h"

#include <sstream>

#include <gtest/gtest.h>

namespace basketeer {
namespace {

TEST(SectionHeadersTest, HeadersGoToTheConsole) {
    std::ostringstream console;
    printVisionModelSection(console, "进入搜索页");
    printDecisionModelSection(console, "综合评价与推荐");
    EXPECT_EQ(console.str(), "视觉模型【进入搜索页】\n分析决策模型【综合评价与推荐】\n");
}

// A known fragment matches anywhere in the URL, even in the path, and the table's first match
// wins. Any other URL gives its host without scheme, port or path. Text that does not parse, and
// the empty string, come back unchanged.
TEST(SectionHeadersTest, PlatformNameFromBaseURL) {
    struct Case {
        const char* name;
        const char* baseURL;
        const char* expected;
    };
    const Case cases[] = {
        {"aliyun", "https://dashscope.aliyuncs.com/compatible-mode/v1", "阿里云百炼"},
        {"deepseek", "https://api.deepseek.com/v1", "DeepSeek"},
        {"deepseek fragment in the path", "https://proxy.example.com/api.deepseek.com/v1", "DeepSeek"},
        {"siliconflow", "https://api.siliconflow.cn/v1", "硅基流动"},
        {"zhipu", "https://open.bigmodel.cn/api/paas/v4", "智谱AI"},
        {"volcengine", "https://ark.cn-beijing.volces.com/api/v3", "火山引擎"},
        {"first row wins", "https://dashscope.aliyuncs.com/api.deepseek.com", "阿里云百炼"},
        {"other host", "http://127.0.0.1:8080/v1", "127.0.0.1"},
        {"no scheme", "models.example.org/v1/chat", "models.example.org"},
        {"unparsable", "not a url", "not a url"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platformName(c.baseURL), c.expected);
    }
}

}  // namespace
}  // namespace basketeer

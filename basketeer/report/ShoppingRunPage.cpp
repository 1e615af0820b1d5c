#include "basketeer/report/ShoppingRunPage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "basketeer/report/HtmlReport.h"
#include "basketeer/report/Report.h"
#include "platform/Clock.h"
#include "platform/HtmlText.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

using platform::escapeHTML;

constexpr std::size_t kInstructionTitleCharacters = 60;

constexpr std::string_view kStyle = R"(body{max-width:900px}
.stage{padding:10px 0;border-bottom:1px solid var(--line)}
.stage>h2 .kind{color:var(--muted);font-weight:400;font-size:.85em}
ol.tasks{list-style:none;margin:.3em 0;padding:0}
.task{padding:3px 0 3px 8px;border-left:3px solid var(--good);margin:2px 0}
.task.bad{border-left-color:var(--bad)}
.task a{font-weight:600}
.bad{color:var(--bad)}
.ok{color:var(--good)}
.product{display:flex;gap:10px;padding:8px 0;border-top:1px dashed var(--line)}
.product .pic{flex:0 0 72px}
.product .pic img{width:72px;height:auto;border:1px solid var(--line);border-radius:4px;display:block}
.product .body{flex:1 1 auto;min-width:0}
.product h3{font-size:1rem;margin:0 0 .2em}
.rank{display:inline-block;padding:0 .4em;margin-right:.3em;border-radius:4px;background:var(--good);color:#fff;font-size:.85em}
)";

std::string tokensText(const std::optional<platform::TokenUsage>& tokens) {
    if (!tokens) return "";
    return "输入 " + std::to_string(tokens->promptTokens) + " · 输出 " + std::to_string(tokens->completionTokens) +
           " tokens";
}

std::string joinDots(const std::vector<std::string>& parts) { return platform::joinNonEmpty(parts, " · "); }

std::string outcomeText(const ShoppingTaskView& task) {
    if (task.interrupted) return "已中断";
    if (task.outcome == "failed") return "失败";
    if (task.outcome == "step_limit") return "达到步数上限";
    if (task.outcome == "no_screenshot") return "无法截图";
    return task.succeeded ? "完成" : "失败";
}

std::string taskRow(const ShoppingTaskView& task, std::string_view pageDirectory) {
    const bool ok = task.succeeded && !task.interrupted;
    const std::string name = task.stage.empty() ? platform::headline(task.instruction, kInstructionTitleCharacters)
                                                : task.stage;
    std::string out = std::string("<li class=\"task") + (ok ? "" : " bad") + "\">";
    if (task.runFolder) {
        const std::string page = platform::relativeLink(*task.runFolder + "/index.html", pageDirectory);
        out += "<a class=\"run-link\" href=\"" + escapeHTML(page) + "\">" + escapeHTML(name) + "</a>";
    } else {
        out += "<strong>" + escapeHTML(name) + "</strong>";
    }
    out += std::string(" <span class=\"") + (ok ? "ok" : "bad") + "\">" + outcomeText(task) + "</span>";
    std::vector<std::string> parts;
    if (task.steps) {
        std::string steps = std::to_string(*task.steps) + " 步";
        if (task.failedSteps > 0) steps += "（<span class=\"bad\">" + std::to_string(task.failedSteps) + " 步失败</span>）";
        parts.push_back(steps);
    }
    parts.push_back(durationText(task.durationMs));
    parts.push_back(escapeHTML(tokensText(task.tokens)));
    out += " <span class=\"meta\">" + joinDots(parts) + "</span>";
    // Why it fell short: the agent's own cause first, else what this program saw.
    if (!ok) {
        const std::string why = !task.cause.empty() ? task.cause : task.error;
        if (!why.empty()) out += "<pre class=\"cause bad\">" + escapeHTML(why) + "</pre>";
    }
    return out + "</li>\n";
}

std::string taskList(const std::vector<ShoppingTaskView>& tasks, std::string_view pageDirectory) {
    if (tasks.empty()) return "";
    std::string out = "<ol class=\"tasks\">\n";
    for (const auto& task : tasks) out += taskRow(task, pageDirectory);
    return out + "</ol>\n";
}

std::string productBlock(const ShoppingProductView& product, std::string_view pageDirectory) {
    std::string out = "<section class=\"product\">";
    if (product.thumbnail) {
        const std::string link = escapeHTML(platform::relativeLink(*product.thumbnail, pageDirectory));
        out += "<a class=\"pic\" href=\"" + link + "\"><img src=\"" + link + "\" alt=\"" + escapeHTML(product.name) +
               "\"></a>";
    }
    out += "<div class=\"body\"><h3>";
    if (product.rank) out += "<span class=\"rank\">排名 " + std::to_string(*product.rank) + "</span>";
    out += escapeHTML(product.name) + "</h3>";
    std::vector<std::string> parts;
    if (!product.price.empty()) parts.push_back("价格 " + escapeHTML(priceWithCurrency(product.price)));
    if (product.score) parts.push_back("评分 " + escapeHTML(formatScore(*product.score)) + "/100");
    if (product.fromCache) parts.push_back("使用缓存");
    if (!product.rank && !product.fromCache && product.tasks.empty()) parts.push_back("未访问");
    if (auto line = joinDots(parts); !line.empty()) out += "<p class=\"meta\">" + line + "</p>";
    out += taskList(product.tasks, pageDirectory);
    return out + "</div></section>\n";
}

}  // namespace

std::string localDateTime(std::chrono::system_clock::time_point time) {
    return platform::formatLocalTime(time, "%Y-%m-%d %H:%M:%S");
}

std::string durationText(std::int64_t ms) {
    char buffer[48];
    if (ms < 1000) {
        std::snprintf(buffer, sizeof buffer, "%lld 毫秒", static_cast<long long>(ms));
    } else if (ms < 60000) {
        std::snprintf(buffer, sizeof buffer, "%.1f 秒", static_cast<double>(ms) / 1000.0);
    } else {
        const auto seconds = ms / 1000;
        std::snprintf(buffer, sizeof buffer, "%lld 分 %02lld 秒", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return buffer;
}

std::string renderShoppingRunPage(const ShoppingRunContent& content, std::string_view pageDirectory) {
    const std::string title = "购物运行: " + content.searchKeyword;
    std::string out = platform::htmlPageStart("zh-CN", title, kStyle);
    out += "<header>\n<h1>" + escapeHTML(title) + "</h1>\n";
    out += "<p class=\"meta\">偏好/要求: " + escapeHTML(content.preferences) + " · 配送: " +
           escapeHTML(content.deliveryOption.empty() ? std::string("不限") : content.deliveryOption) + "</p>\n";
    std::vector<std::string> parts{"开始 <span class=\"nowrap\">" + escapeHTML(localDateTime(content.startedAt)) + "</span>",
                                   "用时 " + durationText(content.durationMs)};
    if (content.tokenSummary) parts.push_back(escapeHTML(*content.tokenSummary));
    out += "<p class=\"meta\">" + joinDots(parts) + "</p>\n<p>";
    out += content.exitStatus == 0 ? std::string("<span class=\"ok\">完成</span>")
                                   : "<span class=\"bad\">未完成（退出状态 " + std::to_string(content.exitStatus) + "）</span>";
    if (content.reportPage) {
        out += " · <a class=\"report-link\" href=\"" +
               escapeHTML(platform::relativeLink(*content.reportPage, pageDirectory)) + "\">推荐报告</a>";
    }
    out += "</p>\n";
    if (!content.summary.empty()) out += "<p>" + escapeHTML(content.summary) + "</p>\n";
    out += "</header>\n<main>\n";

    for (const auto& stage : content.stages) {
        out += "<section class=\"stage\">\n<h2>" + escapeHTML(stage.name) + " <span class=\"kind\">" +
               (stage.analysis ? "分析决策模型" : "视觉模型") + "</span></h2>\n";
        if (!stage.note.empty()) out += "<p class=\"meta\">" + escapeHTML(stage.note) + "</p>\n";
        out += taskList(stage.tasks, pageDirectory);
        if (stage.showsProducts) {
            for (const auto& product : content.products) out += productBlock(product, pageDirectory);
        }
        out += "</section>\n";
    }
    out += "</main>\n</body>\n</html>\n";
    return out;
}

platform::FileResult writeShoppingRunPage(const std::string& path, const ShoppingRunContent& content) {
    const std::string directory = platform::parentDirectory(path);
    if (!platform::createDirectories(directory, platform::Access::Private)) return {false, std::strerror(errno)};
    return platform::writeFileAtomic(path, renderShoppingRunPage(content, directory), platform::Access::Private);
}

}  // namespace basketeer

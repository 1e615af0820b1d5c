/*
 * Builds the HTML page that describes one shopping run: the header facts, a time bar, and one
 * section per stage. Each section lists that stage's agent tasks, its analysis verdicts and, for
 * stages that show products, every product block. writeShoppingRunPage takes the content by value
 * and fills each task's screenshot, model and action timings from the task's run-record file. It
 * then renders relative to the page's folder and writes the result atomically. timeParts,
 * endingText and durationText compute the bar segments, the one-line outcome and the duration
 * wording.
 */
#include "basketeer/report/ShoppingRunPage.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "basketeer/report/HtmlReport.h"
#include "basketeer/report/Report.h"
#include "platform/Clock.h"
#include "platform/HtmlText.h"
#include "platform/Text.h"
#include "runrecord/RunRecord.h"

#include <nlohmann/json.hpp>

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
.timebar{display:flex;height:14px;margin:.6em 0 .3em;border-radius:4px;overflow:hidden;background:var(--line)}
.timebar span{display:block;height:100%;min-width:2px}
.legend{display:flex;flex-wrap:wrap;gap:2px 14px;margin:0;padding:0;list-style:none}
.legend i{display:inline-block;width:.8em;height:.8em;margin-right:.3em;border-radius:2px;vertical-align:-.05em}
.t-model{background:#4f7ddb}.t-screenshot{background:#d99a2b}.t-action{background:#3aa58a}
.t-other{background:#9a9a9a}.t-analysis{background:#a05bc4}
ul.verdicts{list-style:none;margin:.3em 0;padding:0}
.verdicts li{padding:2px 0 2px 8px;border-left:3px solid var(--good);margin:2px 0}
.verdicts li.dropped{border-left-color:var(--bad)}
.verdicts .reason{color:var(--muted);font-size:.9em}
)";

std::string percent(std::int64_t part, std::int64_t whole) {
    char buffer[32];
    // A zero or negative whole gives "0.0%" instead of dividing by zero, and 250 of 1000 gives
    // "25.0%".
    std::snprintf(buffer, sizeof buffer, "%.1f%%", whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return buffer;
}

std::string tokensText(const std::optional<platform::TokenUsage>& tokens) {
    if (!tokens) return "";
    return "输入 " + std::to_string(tokens->promptTokens) + " · 输出 " + std::to_string(tokens->completionTokens) +
           " tokens";
}

std::string joinDots(const std::vector<std::string>& parts) { return platform::joinNonEmpty(parts, " · "); }

std::string outcomeText(const ShoppingTaskView& task) {
    // Interruption is checked first, so it outranks any recorded outcome. Outcomes not listed here
    // fall back to the success flag.
    if (task.interrupted) return "已中断";
    if (task.outcome == "failed") return "失败";
    if (task.outcome == "step_limit") return "达到步数上限";
    if (task.outcome == "no_screenshot") return "无法截图";
    return task.succeeded ? "完成" : "失败";
}

// `product`: the product whose block lists the task; its name, which the task's stage name carries
// for the pages that show the task alone, is not repeated under it.
std::string taskRow(const ShoppingTaskView& task, std::string_view pageDirectory, std::string_view product = {}) {
    // An interrupted task counts as bad even when it reports success.
    const bool ok = task.succeeded && !task.interrupted;
    std::string name = task.stage.empty() ? platform::headline(task.instruction, kInstructionTitleCharacters)
                                          : task.stage;
    // Only the first occurrence of " name · " is collapsed to a single space, so a stage "A Foo ·
    // B" under product Foo reads "A B". With no product, nothing is stripped.
    if (const std::string mark = " " + std::string(product) + " · "; !product.empty()) {
        if (const auto at = name.find(mark); at != std::string::npos) name.replace(at, mark.size(), " ");
    }
    std::string out = std::string("<li class=\"task") + (ok ? "" : " bad") + "\">";
    if (task.runFolder) {
        // Links to the run folder's index.html, relative to this page's directory. Without a
        // folder, the name is plain bold text.
        const std::string page = platform::relativeLink(*task.runFolder + "/index.html", pageDirectory);
        out += "<a class=\"run-link\" href=\"" + escapeHTML(page) + "\">" + escapeHTML(name) + "</a>";
    } else {
        out += "<strong>" + escapeHTML(name) + "</strong>";
    }
    out += std::string(" <span class=\"") + (ok ? "ok" : "bad") + "\">" + outcomeText(task) + "</span>";
    std::vector<std::string> parts;
    if (task.steps) {
        std::string steps = std::to_string(*task.steps) + " 步";
        // Failed steps are shown, inside the step count, only when there were any.
        if (task.failedSteps > 0) steps += "（<span class=\"bad\">" + std::to_string(task.failedSteps) + " 步失败</span>）";
        parts.push_back(steps);
    }
    // Duration and tokens are always pushed. The tokens part is empty when usage is unknown.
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

std::string taskList(const std::vector<ShoppingTaskView>& tasks, std::string_view pageDirectory,
                     std::string_view product = {}) {
    // An empty task list yields nothing, not an empty list element.
    if (tasks.empty()) return "";
    std::string out = "<ol class=\"tasks\">\n";
    for (const auto& task : tasks) out += taskRow(task, pageDirectory, product);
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
    // A product is marked unvisited only when it has no rank, no cache hit and no task at all.
    if (!product.rank && !product.fromCache && product.tasks.empty()) parts.push_back("未访问");
    if (auto line = joinDots(parts); !line.empty()) out += "<p class=\"meta\">" + line + "</p>";
    // The product's name is passed so that task names repeating it are shortened under its block.
    out += taskList(product.tasks, pageDirectory, product.name);
    return out + "</div></section>\n";
}

// Where the run's time went: a bar of coloured segments with a legend under it. Plain HTML and
// CSS widths, so it needs no script.
std::string timeBar(const ShoppingRunContent& content) {
    const auto parts = timeParts(content);
    std::int64_t total = 0;
    for (const auto& part : parts) total += part.ms;
    // With no timed work, or a zero total, the bar is omitted, which also avoids dividing by zero
    // in every share.
    if (total <= 0) return "";
    std::string bar = "<div class=\"timebar\" role=\"img\" aria-label=\"用时分布\">";
    std::string legend = "<ul class=\"legend meta\">";
    for (const auto& part : parts) {
        // Empty segments are skipped in both the bar and the legend. The rest use their share of
        // the total as their CSS width, so 6000 ms of 10000 gives width:60.0%.
        if (part.ms <= 0) continue;
        const std::string share = percent(part.ms, total);
        bar += std::string("<span class=\"t-") + part.key + "\" style=\"width:" + share + "\" title=\"" + part.label +
               " " + durationText(part.ms) + "\"></span>";
        legend += std::string("<li><i class=\"t-") + part.key + "\"></i>" + part.label + " " + durationText(part.ms) +
                  "（" + share + "）</li>";
    }
    return bar + "</div>\n" + legend + "</ul>\n";
}

std::string analysisBlock(const AnalysisStageFacts& facts, bool ranking) {
    // The duration and token line come first, even when there are no verdicts to list.
    std::string out = "<p class=\"meta\">" +
                      joinDots({"用时 " + durationText(facts.durationMs), escapeHTML(tokensText(facts.tokens))}) +
                      "</p>\n";
    if (facts.products.empty()) return out;
    out += "<ul class=\"verdicts\">\n";
    for (const auto& product : facts.products) {
        out += std::string("<li class=\"") + (product.kept ? "kept" : "dropped") + "\">";
        // Keep and drop marks are written only for the first analysis block. In later blocks the
        // kept or dropped class still sets the border colour.
        if (!ranking) out += product.kept ? "<span class=\"ok\">保留</span> " : "<span class=\"bad\">筛掉</span> ";
        out += "<strong>" + escapeHTML(product.name) + "</strong>";
        if (!product.note.empty()) out += " <span class=\"meta\">" + escapeHTML(product.note) + "</span>";
        if (!product.reason.empty()) out += "<br><span class=\"reason\">" + escapeHTML(product.reason) + "</span>";
        out += "</li>\n";
    }
    return out + "</ul>\n";
}

// The last failed task of a stage, its products' tasks included.
const ShoppingTaskView* lastFailure(const ShoppingStageView& stage, const std::vector<ShoppingProductView>& products) {
    // Scans stage tasks first and then product tasks, keeping the last failure found, so a failed
    // product task outranks a failed stage task. The pointer refers into the vectors passed in.
    const ShoppingTaskView* found = nullptr;
    for (const auto& task : stage.tasks) {
        if (!task.succeeded) found = &task;
    }
    if (stage.showsProducts) {
        for (const auto& product : products) {
            for (const auto& task : product.tasks) {
                if (!task.succeeded) found = &task;
            }
        }
    }
    return found;
}

}  // namespace

std::vector<TimePart> timeParts(const ShoppingRunContent& content) {
    // The order is fixed: indices 0 to 4 are model, screenshot, action, other and analysis, and
    // the additions below rely on it.
    std::vector<TimePart> parts{{"model", "视觉模型"}, {"screenshot", "截图"}, {"action", "手机操作（含等待）"},
                                {"other", "其他（启动、步间）"}, {"analysis", "分析决策模型"}};
    auto add = [&parts](const ShoppingTaskView& task) {
        // A task with none of the three timings adds nothing, not even to the other segment. So a
        // task whose run record could not be read stays out of the bar.
        if (!task.modelMs && !task.screenshotMs && !task.actionMs) return;
        const std::int64_t model = task.modelMs.value_or(0);
        const std::int64_t screenshot = task.screenshotMs.value_or(0);
        const std::int64_t action = task.actionMs.value_or(0);
        parts[0].ms += model;
        parts[1].ms += screenshot;
        parts[2].ms += action;
        // Other is what remains of the task's duration, clamped at zero. A 10000 ms task with 6000
        // model, 1500 screenshot and 2000 action adds 500 ms.
        parts[3].ms += std::max<std::int64_t>(0, task.durationMs - model - screenshot - action);
    };
    for (const auto& stage : content.stages) {
        for (const auto& task : stage.tasks) add(task);
    }
    for (const auto& product : content.products) {
        for (const auto& task : product.tasks) add(task);
    }
    // Each analysis stage adds its whole duration to the last segment.
    for (const auto& facts : content.analysis) parts[4].ms += facts.durationMs;
    return parts;
}

std::string endingText(const ShoppingRunContent& content) {
    // Status 0 reads as done and any status above 128 as interrupted, before the stages are looked
    // at.
    if (content.exitStatus == 0) return "完成";
    if (content.exitStatus > 128) return "已中断";
    if (content.stages.empty()) return "未完成";
    const auto& stage = content.stages.back();
    std::string out = "未完成：停在「" + stage.name + "」";
    // Otherwise the last stage names where the run stopped. It is followed by the first line, up
    // to 120 characters, of the last failure's cause, or of its error when no cause was given.
    if (const auto* failed = lastFailure(stage, content.products)) {
        const std::string& why = !failed->cause.empty() ? failed->cause : failed->error;
        const std::string line = platform::headline(why, 120);
        if (!line.empty()) out += "，" + line;
    } else if (stage.analysis && !content.analysis.empty() && content.analysis.size() <= 1) {
        const auto& kept = content.analysis.front().products;
        if (std::none_of(kept.begin(), kept.end(), [](const ProductVerdict& p) { return p.kept; }))
            out += "，没有符合偏好的商品";
    }
    return out;
}

void readTaskTimings(ShoppingRunContent& content) {
    auto read = [](ShoppingTaskView& task) {
        if (!task.runFolder) return;
        // A missing folder, an unreadable file, malformed JSON or a missing totals object leaves
        // the task's timings empty rather than failing the page.
        const auto text = platform::readFile(platform::joinPath(*task.runFolder, runrecord::kRunFile));
        if (!text) return;
        // Parsing without exceptions yields a discarded value on bad input, which the object check
        // then rejects.
        const auto run = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!run.is_object()) return;
        const auto timings = run.find(runrecord::timing::kRunTotals);
        if (timings == run.end() || !timings->is_object()) return;
        auto take = [&timings](const char* key) -> std::optional<std::int64_t> {
            const auto found = timings->find(key);
            // Only integer values count; a float or a string is treated as missing.
            if (found == timings->end() || !found->is_number_integer()) return std::nullopt;
            return found->get<std::int64_t>();
        };
        task.screenshotMs = take(runrecord::timing::kScreenshot);
        task.modelMs = take(runrecord::timing::kModel);
        task.actionMs = take(runrecord::timing::kAction);
    };
    for (auto& stage : content.stages) {
        for (auto& task : stage.tasks) read(task);
    }
    for (auto& product : content.products) {
        for (auto& task : product.tasks) read(task);
    }
}

std::string localDateTime(std::chrono::system_clock::time_point time) {
    return platform::formatLocalTime(time, "%Y-%m-%d %H:%M:%S");
}

std::string durationText(std::int64_t ms) {
    char buffer[48];
    // Below a second the value is shown in milliseconds, below a minute in tenths of a second
    // (1500 gives "1.5 秒"). Otherwise it is whole minutes and zero-padded seconds, so 125000 gives
    // "2 分 05 秒".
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
    // Delivery always appears here, with a fixed fallback text when none was chosen.
    out += "<p class=\"meta\">偏好/要求: " + escapeHTML(content.preferences) + " · 配送: " +
           escapeHTML(content.deliveryOption.empty() ? std::string("不限") : content.deliveryOption) + "</p>\n";
    std::vector<std::string> parts{"开始 <span class=\"nowrap\">" + escapeHTML(localDateTime(content.startedAt)) + "</span>",
                                   "用时 " + durationText(content.durationMs)};
    if (content.tokenSummary) parts.push_back(escapeHTML(*content.tokenSummary));
    out += "<p class=\"meta\">" + joinDots(parts) + "</p>\n<p>";
    // The raw exit status goes in the tooltip, and the class is ok only for status 0.
    out += std::string("<span class=\"ending ") + (content.exitStatus == 0 ? "ok" : "bad") + "\" title=\"退出状态 " +
           std::to_string(content.exitStatus) + "\">" + escapeHTML(endingText(content)) + "</span>";
    if (content.reportPage) {
        out += " · <a class=\"report-link\" href=\"" +
               escapeHTML(platform::relativeLink(*content.reportPage, pageDirectory)) + "\">推荐报告</a>";
    }
    if (content.runList) {
        out += " · <a class=\"run-list\" href=\"" + escapeHTML(platform::relativeLink(*content.runList, pageDirectory)) +
               "\">全部运行</a>";
    }
    out += "</p>\n";
    out += timeBar(content);
    if (!content.summary.empty()) out += "<p>" + escapeHTML(content.summary) + "</p>\n";
    out += "</header>\n<main>\n";

    // Counts the analysis stages seen so far, pairing the nth analysis stage with
    // content.analysis[n]. Analysis stages beyond the available facts get no verdict block.
    std::size_t analysisStages = 0;
    for (const auto& stage : content.stages) {
        out += "<section class=\"stage\">\n<h2>" + escapeHTML(stage.name) + " <span class=\"kind\">" +
               (stage.analysis ? "分析决策模型" : "视觉模型") + "</span></h2>\n";
        if (!stage.note.empty()) out += "<p class=\"meta\">" + escapeHTML(stage.note) + "</p>\n";
        if (stage.analysis && analysisStages < content.analysis.size()) {
            // Only the first analysis block is rendered as filtering; every later one is rendered
            // as a ranking.
            out += analysisBlock(content.analysis[analysisStages], analysisStages > 0);
            ++analysisStages;
        }
        out += taskList(stage.tasks, pageDirectory);
        if (stage.showsProducts) {
            // Every product is listed under each stage that shows products.
            for (const auto& product : content.products) out += productBlock(product, pageDirectory);
        }
        out += "</section>\n";
    }
    out += "</main>\n</body>\n</html>\n";
    return out;
}

platform::FileResult writeShoppingRunPage(const std::string& path, ShoppingRunContent content) {
    // Timings are read into this local copy before rendering because the time bar needs them. The
    // caller's content is left untouched.
    readTaskTimings(content);
    // The directory comes from path as given, without being made absolute, and it is the base for
    // every relative link on the page.
    const std::string directory = platform::parentDirectory(path);
    if (!platform::createDirectories(directory, platform::Access::Private)) return {false, std::strerror(errno)};
    return platform::writeFileAtomic(path, renderShoppingRunPage(content, directory), platform::Access::Private);
}

}  // namespace basketeer

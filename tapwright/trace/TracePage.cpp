#include "tapwright/trace/TracePage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/HtmlText.h"
#include "platform/Text.h"
#include "runrecord/RunRecord.h"

namespace tapwright {

namespace {

using Json = nlohmann::json;
using platform::escapeHTML;
using platform::escapeURLPath;
namespace runKey = runrecord::run;
namespace stepKey = runrecord::step;
namespace shotKey = runrecord::screenshot;
namespace actionKey = runrecord::action;

// Long reasoning is folded so that the steps stay easy to scan.
constexpr std::size_t kFoldReasoningBytes = 600;
constexpr std::size_t kFoldReasoningLines = 8;
// A run is titled by the first sentence of its task, at most this long.
constexpr std::size_t kTitleCharacters = 80;
// A step shows its reasoning's first line, at most this long; a failed run in the list its cause.
constexpr std::size_t kFirstLineCharacters = 160;
constexpr std::size_t kCauseCharacters = 120;

// A group's page comes from the environment of whoever started the run: it is linked only when it
// names a page where a page can be, an absolute path to an .html file, never a scheme of its own
// (javascript:, data:) or a walk up out of the trace to any file at all.
bool isLinkablePage(std::string_view page) {
    return page.starts_with('/') && page.ends_with(".html") && page.find("/../") == std::string_view::npos &&
           page.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Marker sizes on the 0..999 grid, measured across the screenshot's width.
constexpr double kMarkerRadius = 40;
constexpr double kMarkerDotRadius = 9;
constexpr double kArrowLength = 70;
constexpr double kArrowHalfAngle = 0.45;  // radians

constexpr std::string_view kStyle = R"(body{max-width:1100px}
.outcome{font-weight:600}
.outcome.finished,.ok{color:var(--good)}
.outcome.mixed{color:var(--warn)}
.outcome.other,.failed,.bad{color:var(--bad)}
:root{--warn:#c77700}
.strip{display:flex;flex-wrap:wrap;gap:4px;margin:.5em 0 0}
.thumb{display:block;width:42px;border:3px solid var(--good);border-radius:4px;line-height:0;text-decoration:none}
.thumb.bad{border-color:var(--bad)}
.thumb img{width:100%;height:auto}
.thumb span{display:block;line-height:1.6;font-size:.75em;text-align:center}
.step{display:flex;flex-wrap:wrap;gap:12px 18px;padding:14px 0;border-bottom:1px solid var(--line)}
.shot{flex:0 1 270px;min-width:0}
.frame{display:block;position:relative;line-height:0}
.frame img{display:block;width:100%;height:auto;border:1px solid var(--line);border-radius:6px}
.frame svg{position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none}
.noshot{padding:2em 1em;border:1px dashed var(--line);border-radius:6px;color:var(--muted);text-align:center}
.info{flex:1 1 280px;min-width:0}
.info>*{margin:.35em 0}
code{font:.92em ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}
.label{color:var(--muted)}
ol.runs,ol.members{list-style:none;margin:0;padding:0}
.run{padding:4px 0 4px 8px;border-bottom:1px solid var(--line);border-left:3px solid transparent}
.run.bad{border-left-color:var(--bad)}
.run summary{color:inherit}
.run a{font-weight:600}
.group{padding:8px 0;border-bottom:1px solid var(--line)}
.group>h2{margin:.2em 0 0}
.members .run{border-bottom:0}
.tag{color:var(--muted);font-size:.85em}
.thumb span{white-space:nowrap}
.repeats>summary{margin:.4em 0}
.reasoning summary .first-line{color:var(--fg,CanvasText)}
)";

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> textOf(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> integerOf(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

std::optional<std::array<std::int64_t, 2>> pointOf(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_array() || value->size() != 2) return std::nullopt;
    if (!(*value)[0].is_number_integer() || !(*value)[1].is_number_integer()) return std::nullopt;
    return std::array<std::int64_t, 2>{(*value)[0].get<std::int64_t>(), (*value)[1].get<std::int64_t>()};
}

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string formatDuration(std::int64_t ms) {
    if (ms < 1000) return std::to_string(ms) + " 毫秒";
    if (ms < 60000) return number(static_cast<double>(ms) / 1000.0) + " 秒";
    const std::int64_t seconds = ms / 1000;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld 分 %02lld 秒", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return buffer;
}

// "输入 1234 · 输出 56 tokens（缓存 1000，推理 20）"; empty when there are none.
std::string formatTokens(const Json* usage) {
    const auto tokens = usage ? runrecord::tokensFromJson(*usage) : std::nullopt;
    if (!tokens) return "";
    std::string out = "输入 " + std::to_string(tokens->promptTokens) + " · 输出 " +
                      std::to_string(tokens->completionTokens) + " tokens";
    std::string details;
    if (tokens->cachedTokens) details += "缓存 " + std::to_string(*tokens->cachedTokens);
    if (tokens->reasoningTokens) {
        details += (details.empty() ? "" : "，") + std::string("推理 ") + std::to_string(*tokens->reasoningTokens);
    }
    if (!details.empty()) out += "（" + details + "）";
    return out;
}

// "2026-12-13T05:46:40+08:00" as "2026-12-13 05:46:40", kept on one line; the writer's local time.
std::string compactTime(std::string_view iso) {
    std::string text(iso.substr(0, 19));
    if (text.size() == 19 && text[10] == 'T') text[10] = ' ';
    return "<span class=\"nowrap\">" + escapeHTML(text) + "</span>";
}

std::string_view outcomeText(std::string_view name) {
    using runrecord::Outcome;
    if (name == runrecord::kUnfinished) return "未结束";
    const auto outcome = runrecord::outcomeFromName(name);
    if (!outcome) return "未知";
    switch (*outcome) {
        case Outcome::Finished: return "已完成";
        case Outcome::StepLimit: return "达到步数上限";
        case Outcome::NoScreenshot: return "无法截图";
        case Outcome::Interrupted: return "已中断";
        case Outcome::Failed: return "失败";
    }
    return "未知";
}

bool finished(const Json& run) {
    return runrecord::outcomeFromName(textOf(run, runKey::kOutcome).value_or("")) == runrecord::Outcome::Finished;
}

// A run that did not get where it was sent is marked, whatever the reason; one under way is not.
bool fellShort(const Json& run) {
    const std::string outcome = textOf(run, runKey::kOutcome).value_or("");
    return outcome != runrecord::kUnfinished && !finished(run);
}

// Green only for a run that finished without a failed step.
std::string outcomeBadge(const Json& run, std::int64_t failedSteps) {
    const std::string outcome = textOf(run, runKey::kOutcome).value_or("");
    const char* kind = !finished(run) ? "other" : failedSteps > 0 ? "mixed" : "finished";
    return std::string("<span class=\"outcome ") + kind + "\">" + escapeHTML(outcomeText(outcome)) + "</span>";
}

std::string joinDots(const std::vector<std::string>& parts) { return platform::joinNonEmpty(parts, " · "); }

std::string stepCounts(std::optional<std::int64_t> steps, std::int64_t failedSteps) {
    std::string out;
    if (steps) out = std::to_string(*steps) + " 步";
    if (failedSteps > 0) {
        out += std::string(out.empty() ? "" : " · ") + "<span class=\"bad\">" + std::to_string(failedSteps) +
               " 步失败</span>";
    }
    return out;
}

// The run's figures in one line: steps, failed steps, duration, tokens, start, model.
std::string runFigures(const Json& run, std::int64_t failedSteps, bool withModel) {
    std::vector<std::string> parts;
    parts.push_back(stepCounts(integerOf(run, runKey::kSteps), failedSteps));
    if (auto duration = integerOf(run, runKey::kDurationMs)) parts.push_back(formatDuration(*duration));
    parts.push_back(escapeHTML(formatTokens(member(run, runKey::kTokens))));
    if (auto started = textOf(run, runKey::kStarted)) parts.push_back("开始 " + compactTime(*started));
    if (withModel) {
        if (auto model = textOf(run, runKey::kModel)) parts.push_back("模型 " + escapeHTML(*model));
    }
    return joinDots(parts);
}

std::string pageStart(std::string_view title) { return platform::htmlPageStart("zh-CN", title, kStyle); }

// The text in a <pre>, up to the bound, cut at a character's start; what was left out is named
// after it, with a link to the file that holds it whole.
std::string preBlock(std::string_view classes, std::string_view text, std::string_view wholeFile) {
    std::string out = "<pre";
    if (!classes.empty()) out += " class=\"" + std::string(classes) + "\"";
    out += ">";
    if (text.size() <= kShownTextBytes) return out + escapeHTML(text) + "</pre>";
    std::size_t cut = kShownTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    out += escapeHTML(text.substr(0, cut)) + "…</pre><p class=\"meta cut\">另有 " + std::to_string(text.size() - cut) +
           " 字节未显示，完整内容见 <a href=\"" + escapeHTML(escapeURLPath(wholeFile)) + "\">" + escapeHTML(wholeFile) +
           "</a></p>";
    return out;
}

// "Tap element=[500, 320]", the name and its parameters in a fixed order. A finish shows its name
// only: its message heads the page.
std::string actionSummary(const Json& action, bool isFinish) {
    std::string out = textOf(action, actionKey::kName).value_or("(无名称)");
    if (isFinish) return out;
    for (const char* key : {actionKey::kElement, actionKey::kStart, actionKey::kEnd}) {
        if (auto point = pointOf(action, key)) {
            out += std::string(" ") + key + "=[" + std::to_string((*point)[0]) + ", " + std::to_string((*point)[1]) + "]";
        }
    }
    for (const char* key : {actionKey::kApp, actionKey::kText, actionKey::kDuration, actionKey::kMessage,
                            actionKey::kInstruction}) {
        if (auto value = textOf(action, key)) out += std::string(" ") + key + "=\"" + *value + "\"";
    }
    return out;
}

// The action in one line that says each thing once: the name and the console's description of it,
// which already names the point, text or app (the points are drawn on the screenshot); the
// parameters only when there is no description.
std::string actionLine(const Json& action, bool isFinish) {
    const auto description = textOf(action, actionKey::kDescription);
    if (isFinish || !description || description->empty()) {
        return "<code>" + escapeHTML(actionSummary(action, isFinish)) + "</code>";
    }
    return "<code>" + escapeHTML(textOf(action, actionKey::kName).value_or("(无名称)")) + "</code> " +
           escapeHTML(*description);
}

// The tapped point or the swipe over the screenshot. The overlay spans the image with the model's
// grid as its coordinates; as it is stretched to the image's shape, circles are drawn as ellipses
// that the stretch turns round again, the swipe's arrowhead is shaped the same way, and strokes
// keep their width.
std::string actionOverlay(const Json& action, std::int64_t width, std::int64_t height) {
    const auto element = pointOf(action, actionKey::kElement);
    const auto start = pointOf(action, actionKey::kStart);
    const auto end = pointOf(action, actionKey::kEnd);
    if (!element && !(start && end)) return "";
    const double aspect = width > 0 && height > 0 ? static_cast<double>(width) / static_cast<double>(height) : 1.0;

    auto ellipse = [aspect](const std::array<std::int64_t, 2>& at, double radius, std::string_view style) {
        return "<ellipse cx=\"" + std::to_string(at[0]) + "\" cy=\"" + std::to_string(at[1]) + "\" rx=\"" +
               number(radius) + "\" ry=\"" + number(radius * aspect) + "\" " + std::string(style) + "/>";
    };
    constexpr std::string_view halo = "fill=\"none\" stroke=\"#fff\" stroke-width=\"6\" vector-effect=\"non-scaling-stroke\"";
    constexpr std::string_view ring = "fill=\"none\" stroke=\"#ff2d55\" stroke-width=\"3\" vector-effect=\"non-scaling-stroke\"";
    constexpr std::string_view dot = "fill=\"#ff2d55\" stroke=\"#fff\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\"";

    std::string out = "<svg viewBox=\"0 0 1000 1000\" preserveAspectRatio=\"none\" aria-hidden=\"true\">";
    if (start && end) {
        auto line = [&](std::string_view style) {
            return "<line x1=\"" + std::to_string((*start)[0]) + "\" y1=\"" + std::to_string((*start)[1]) + "\" x2=\"" +
                   std::to_string((*end)[0]) + "\" y2=\"" + std::to_string((*end)[1]) + "\" " + std::string(style) + "/>";
        };
        out += line(halo) + line(ring);
        out += ellipse(*start, kMarkerRadius, halo) + ellipse(*start, kMarkerRadius, ring);
        // The head at the end, pointing along the swipe as it looks on the picture: measured in
        // units of the grid's x, a step on the grid's y is 1/aspect as long.
        const double dx = static_cast<double>((*end)[0] - (*start)[0]);
        const double dy = static_cast<double>((*end)[1] - (*start)[1]) / aspect;
        const double length = std::hypot(dx, dy);
        if (length > 0) {
            const double ux = dx / length;
            const double uy = dy / length;
            std::string points = std::to_string((*end)[0]) + "," + std::to_string((*end)[1]);
            for (const double turn : {kArrowHalfAngle, -kArrowHalfAngle}) {
                const double bx = ux * std::cos(turn) - uy * std::sin(turn);
                const double by = ux * std::sin(turn) + uy * std::cos(turn);
                points += " " + number(static_cast<double>((*end)[0]) - kArrowLength * bx) + "," +
                          number(static_cast<double>((*end)[1]) - kArrowLength * by * aspect);
            }
            out += "<polygon class=\"arrowhead\" points=\"" + points + "\" " + std::string(dot) + "/>";
        }
    }
    if (element) {
        out += ellipse(*element, kMarkerRadius, halo) + ellipse(*element, kMarkerRadius, ring);
        out += ellipse(*element, kMarkerDotRadius, dot);
    }
    out += "</svg>";
    return out;
}

struct Picture {
    std::string file;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

std::optional<Picture> pictureOf(const Json& step) {
    const Json* shot = member(step, stepKey::kScreenshot);
    const auto file = shot ? textOf(*shot, shotKey::kFile) : std::nullopt;
    if (!file) return std::nullopt;
    return Picture{*file, integerOf(*shot, shotKey::kWidth).value_or(0), integerOf(*shot, shotKey::kHeight).value_or(0)};
}

std::string imageTag(const Picture& picture, std::string_view alt) {
    std::string out = "<img src=\"" + escapeHTML(escapeURLPath(picture.file)) + "\"";
    if (picture.width > 0 && picture.height > 0) {
        out += " width=\"" + std::to_string(picture.width) + "\" height=\"" + std::to_string(picture.height) + "\"";
    }
    return out + " alt=\"" + escapeHTML(alt) + "\">";
}

std::string screenshotBlock(const Json& step, std::int64_t number) {
    const auto picture = pictureOf(step);
    if (!picture) return "<div class=\"shot\"><div class=\"noshot\">无截图</div></div>\n";
    std::string out = "<div class=\"shot\"><a class=\"frame\" href=\"" + escapeHTML(escapeURLPath(picture->file)) +
                      "\">" + imageTag(*picture, "第 " + std::to_string(number) + " 步截图");
    if (const Json* action = member(step, stepKey::kAction)) out += actionOverlay(*action, picture->width, picture->height);
    out += "</a></div>\n";
    return out;
}

// The first non-empty line of a text, cut after `limit` characters with "…".
std::string firstLine(std::string_view text, std::size_t limit) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string line = platform::repairUtf8(platform::trim(rest.substr(0, end)));
        if (!line.empty()) {
            std::size_t cut = 0;
            for (std::size_t characters = 0; cut < line.size() && characters < limit; ++characters) {
                cut += platform::decodeUtf8At(line, cut).length;
            }
            return line.substr(0, cut) + (cut < line.size() ? "…" : "");
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return "";
}

// Models that think in their reply's text ("<think>…</think><answer>…", or prose before the answer)
// send no separate reasoning: the text before the answer is their reasoning.
std::optional<std::string> thinkingInReply(std::string_view reply) {
    const auto answer = reply.find("<answer>");
    if (answer == std::string_view::npos) return std::nullopt;
    std::string_view before = reply.substr(0, answer);
    if (const auto open = before.find("<think>"); open != std::string_view::npos) before.remove_prefix(open + 7);
    if (const auto close = before.rfind("</think>"); close != std::string_view::npos) before = before.substr(0, close);
    const std::string text = platform::trim(before);
    if (text.empty()) return std::nullopt;
    return text;
}

// The reasoning's first line is always in view, so that a step reads at a glance; a long reasoning
// folds the rest under it.
std::string reasoningBlock(std::string_view reasoning, std::string_view wholeFile) {
    const auto lines = static_cast<std::size_t>(std::count(reasoning.begin(), reasoning.end(), '\n')) + 1;
    if (reasoning.size() > kFoldReasoningBytes || lines > kFoldReasoningLines) {
        return "<details class=\"reasoning\"><summary><span class=\"label\">思考</span> <span class=\"first-line\">" +
               escapeHTML(firstLine(reasoning, kFirstLineCharacters)) + "</span>（" + std::to_string(lines) +
               " 行）</summary>" + preBlock("", reasoning, wholeFile) + "</details>\n";
    }
    return "<div class=\"reasoning\"><span class=\"label\">思考</span><pre>" + escapeHTML(reasoning) + "</pre></div>\n";
}

std::int64_t stepNumber(const Json& step, std::size_t index) {
    return integerOf(step, stepKey::kNumber).value_or(static_cast<std::int64_t>(index) + 1);
}

}  // namespace

RenderedStep renderStep(const Json& step, std::size_t index) {
    const std::int64_t number = stepNumber(step, index);
    const std::string anchor = "step-" + std::to_string(number);
    const std::string wholeFile = runrecord::stepStem(number) + ".json";
    const Json* succeeded = member(step, stepKey::kSucceeded);
    const bool ok = succeeded && succeeded->is_boolean() && succeeded->get<bool>();
    const Json* action = member(step, stepKey::kAction);
    const Json* isFinishMember = action ? member(*action, actionKey::kFinish) : nullptr;
    const bool isFinish = isFinishMember && isFinishMember->is_boolean() && isFinishMember->get<bool>();
    const auto message = textOf(step, stepKey::kMessage);

    RenderedStep out;
    out.succeeded = ok;
    out.number = number;
    std::string& thumbnail = out.thumbnail;
    thumbnail = std::string("<a class=\"thumb") + (ok ? "" : " bad") + "\" href=\"#" + anchor + "\" title=\"第 " +
                std::to_string(number) + " 步" + (ok ? "" : "（失败）") + "\">";
    if (const auto picture = pictureOf(step)) {
        thumbnail += imageTag(*picture, "第 " + std::to_string(number) + " 步");
    }
    thumbnail += "<span>" + std::to_string(number);
    out.thumbnailEnd = "</span></a>";

    std::string& row = out.row;
    row = "<section class=\"step\" id=\"" + anchor + "\">\n";
    row += screenshotBlock(step, number);
    row += "<div class=\"info\">\n<h2>第 " + std::to_string(number) + " 步 <span class=\"" +
           (ok ? "ok\">成功" : "failed\">失败") + "</span>";
    // Replay on: who chose the action.
    if (auto source = textOf(step, "source")) row += *source == "replay" ? " <span class=\"label\">重放</span>" : " <span class=\"label\">模型</span>";
    row += "</h2>\n";
    if (action && action->is_object()) {
        const std::string line = actionLine(*action, isFinish);
        row += "<p class=\"action\">" + line + "</p>\n";
        if (!ok) out.repeatKey = line;
    } else {
        row += "<p class=\"action\"><span class=\"label\">无动作</span></p>\n";
    }
    // A finish step's note is its message again, which heads the page.
    if (message && !message->empty() && !(isFinish && ok)) {
        row += preBlock(ok ? "message" : "message failed", *message, wholeFile) + "\n";
    }
    // Failed steps that did the same thing and failed for the same reason are one row on the page.
    if (!ok && message && !message->empty()) out.repeatKey += "\n" + *message;
    auto reasoning = textOf(step, stepKey::kReasoning);
    if (!reasoning || reasoning->empty()) reasoning = thinkingInReply(textOf(step, stepKey::kReply).value_or(""));
    if (reasoning && !reasoning->empty()) row += reasoningBlock(*reasoning, wholeFile);
    if (auto reply = textOf(step, stepKey::kReply)) {
        row += "<details class=\"reply\"><summary>回复（" + std::to_string(reply->size()) + " 字节）</summary>" +
               preBlock("", *reply, wholeFile) + "</details>\n";
    }

    std::vector<std::string> figures;
    if (const Json* timings = member(step, stepKey::kTimingsMs)) {
        namespace timing = runrecord::timing;
        const std::pair<const char*, const char*> parts[] = {
            {timing::kScreenshot, "截图"}, {timing::kModel, "模型"}, {timing::kAction, "动作"}};
        for (const auto& [key, label] : parts) {
            if (auto ms = integerOf(*timings, key)) figures.push_back(std::string(label) + " " + formatDuration(*ms));
        }
    }
    figures.push_back(escapeHTML(formatTokens(member(step, stepKey::kUsage))));
    if (auto line = joinDots(figures); !line.empty()) row += "<p class=\"meta\">" + line + "</p>\n";
    row += "</div>\n</section>\n";
    return out;
}

namespace {

// The steps as the page lays them out: a run of consecutive failed steps with the same action and
// the same cause is shown once, with its count, the others folded under it.
struct StepRun {
    std::size_t first = 0;
    std::size_t count = 1;
};

std::vector<StepRun> stepRuns(const std::vector<RenderedStep>& steps) {
    std::vector<StepRun> runs;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& key = steps[i].repeatKey;
        if (!runs.empty() && !key.empty() && steps[runs.back().first].repeatKey == key) {
            ++runs.back().count;
        } else {
            runs.push_back({i, 1});
        }
    }
    return runs;
}

}  // namespace

std::string renderRunPageFromRows(const Json& run, const std::vector<RenderedStep>& steps,
                                  std::string_view runDirectory) {
    const std::string task = textOf(run, runKey::kTask).value_or("");
    const auto group = runrecord::groupFromJson(member(run, runKey::kGroup) ? *member(run, runKey::kGroup) : Json());
    // A task of a larger job is titled by its stage there, which names what a generic instruction
    // does not (the product a visit is for); the instruction follows, folded.
    const std::string title = group && !group->label.empty() ? group->label : platform::headline(task, kTitleCharacters);
    std::int64_t failedSteps = 0;
    for (const auto& step : steps) failedSteps += step.succeeded ? 0 : 1;

    std::string out = pageStart("运行: " + title);
    out += "<header>\n<p class=\"meta\"><a class=\"run-list\" href=\"../index.html\">全部运行</a>";
    if (group) {
        if (isLinkablePage(group->page) && !runDirectory.empty()) {
            out += " · <a class=\"group-page\" href=\"" + escapeHTML(platform::relativeLink(group->page, runDirectory)) +
                   "\">" + escapeHTML(group->title.empty() ? group->id : group->title) + "</a>";
        } else if (!group->title.empty()) {
            out += " · " + escapeHTML(group->title);
        }
    }
    out += "</p>\n<h1 class=\"task\">" + escapeHTML(title) + "</h1>\n";
    if (title != task) {
        out += "<details class=\"instruction\"><summary>完整指令</summary><pre>" + escapeHTML(task) + "</pre></details>\n";
    }
    out += "<p>" + outcomeBadge(run, failedSteps);
    if (auto message = textOf(run, runKey::kMessage); message && !message->empty()) {
        out += " <span class=\"finish-message\">" + escapeHTML(*message) + "</span>";
    }
    out += "</p>\n<p class=\"meta\">" + runFigures(run, failedSteps, true) + "</p>\n";
    const auto runs = stepRuns(steps);
    if (!steps.empty()) {
        out += "<nav class=\"strip\">";
        for (const auto& part : runs) {
            const auto& step = steps[part.first];
            out += step.thumbnail;
            if (part.count > 1) out += " ×" + std::to_string(part.count);
            out += step.thumbnailEnd;
        }
        out += "</nav>\n";
    }
    out += "</header>\n<main>\n";
    for (const auto& part : runs) {
        out += steps[part.first].row;
        if (part.count == 1) continue;
        const auto last = steps[part.first + part.count - 1].number;
        out += "<details class=\"repeats\"><summary class=\"bad\">同样失败 " + std::to_string(part.count) +
               " 次（第 " + std::to_string(steps[part.first].number) + "–" + std::to_string(last) + " 步）</summary>\n";
        for (std::size_t i = part.first + 1; i < part.first + part.count; ++i) out += steps[i].row;
        out += "</details>\n";
    }
    if (steps.empty()) out += "<p class=\"meta\">未记录任何步骤。</p>\n";
    out += "</main>\n</body>\n</html>\n";
    return out;
}

std::string renderRunPage(const Json& run, const std::vector<Json>& steps, std::string_view runDirectory) {
    std::vector<RenderedStep> rendered;
    rendered.reserve(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) rendered.push_back(renderStep(steps[i], i));
    return renderRunPageFromRows(run, rendered, runDirectory);
}

namespace {

std::int64_t startOf(const ListedRun& entry) { return integerOf(entry.run, runKey::kStartedUnixMs).value_or(0); }

// One run in the list, on one line when it fits: its title (or stage), outcome and counts, with
// the whole task and the closing message folded under it.
std::string listRow(const ListedRun& entry, std::string_view label) {
    const std::string task = textOf(entry.run, runKey::kTask).value_or("");
    const std::int64_t failedSteps = integerOf(entry.run, runKey::kFailedSteps).value_or(0);
    std::string title = label.empty() ? platform::headline(task, kTitleCharacters) : std::string(label);
    if (title.empty()) title = entry.folder;
    std::string out = std::string("<li class=\"run") + (fellShort(entry.run) ? " bad" : "") +
                      "\"><details><summary><a href=\"" + escapeHTML(escapeURLPath(entry.folder)) + "/index.html\">" +
                      escapeHTML(title) + "</a> " + outcomeBadge(entry.run, failedSteps);
    std::vector<std::string> parts;
    parts.push_back(stepCounts(integerOf(entry.run, runKey::kSteps), failedSteps));
    if (auto duration = integerOf(entry.run, runKey::kDurationMs)) parts.push_back(formatDuration(*duration));
    if (label.empty()) {
        if (auto started = textOf(entry.run, runKey::kStarted)) parts.push_back(compactTime(*started));
    }
    out += " <span class=\"meta\">" + joinDots(parts) + "</span>";
    // Why a run fell short, without unfolding it.
    if (auto message = textOf(entry.run, runKey::kMessage); message && !message->empty() && fellShort(entry.run)) {
        out += "<br><span class=\"cause bad\">" + escapeHTML(firstLine(*message, kCauseCharacters)) + "</span>";
    }
    out += "</summary>\n";
    out += "<pre class=\"instruction\">" + escapeHTML(task) + "</pre>";
    if (auto message = textOf(entry.run, runKey::kMessage); message && !message->empty()) {
        out += "<pre class=\"finish-message\">" + escapeHTML(*message) + "</pre>";
    }
    out += "<p class=\"meta\">" + runFigures(entry.run, failedSteps, true) + "</p></details></li>\n";
    return out;
}

}  // namespace

std::string renderRunList(std::vector<ListedRun> runs, std::string_view listDirectory) {
    std::stable_sort(runs.begin(), runs.end(), [](const ListedRun& a, const ListedRun& b) {
        if (startOf(a) != startOf(b)) return startOf(a) > startOf(b);
        return a.folder > b.folder;
    });
    auto groupOf = [](const ListedRun& entry) {
        const Json* group = member(entry.run, runKey::kGroup);
        return group ? runrecord::groupFromJson(*group) : std::nullopt;
    };

    std::string out = pageStart("运行记录");
    out += "<header>\n<h1>运行记录</h1>\n<p class=\"meta\">" + std::to_string(runs.size()) +
           " 次运行，最新在前</p>\n</header>\n<main>\n<ol class=\"runs\">\n";
    std::vector<bool> shown(runs.size(), false);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (shown[i]) continue;
        const auto group = groupOf(runs[i]);
        if (!group) {
            out += listRow(runs[i], "");
            continue;
        }
        // The group stands where its newest run would; its runs follow in the order they ran.
        std::vector<std::size_t> members;
        for (std::size_t j = i; j < runs.size(); ++j) {
            if (shown[j]) continue;
            const auto other = groupOf(runs[j]);
            if (other && other->id == group->id) {
                members.push_back(j);
                shown[j] = true;
            }
        }
        std::reverse(members.begin(), members.end());
        std::size_t fellShortCount = 0;
        for (auto j : members) fellShortCount += fellShort(runs[j].run) ? 1 : 0;
        const std::string title = group->title.empty() ? group->id : group->title;
        out += "<li class=\"group\"><h2>";
        if (isLinkablePage(group->page) && !listDirectory.empty()) {
            out += "<a href=\"" + escapeHTML(platform::relativeLink(group->page, listDirectory)) + "\">" +
                   escapeHTML(title) + "</a>";
        } else {
            out += escapeHTML(title);
        }
        out += "</h2><p class=\"meta\">" + std::to_string(members.size()) + " 次运行";
        if (fellShortCount > 0) out += " · <span class=\"bad\">" + std::to_string(fellShortCount) + " 次未完成</span>";
        if (auto started = textOf(runs[members.front()].run, "started")) out += " · 开始 " + compactTime(*started);
        out += "</p>\n<ol class=\"members\">\n";
        for (auto j : members) {
            const auto own = groupOf(runs[j]);
            out += listRow(runs[j], own ? own->label : "");
        }
        out += "</ol></li>\n";
    }
    out += "</ol>\n</main>\n</body>\n</html>\n";
    return out;
}

}  // namespace tapwright

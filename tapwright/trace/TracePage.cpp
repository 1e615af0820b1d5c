#include "tapwright/trace/TracePage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/HtmlText.h"
#include "runrecord/RunRecord.h"

namespace tapwright {

namespace {

using Json = nlohmann::json;
using platform::escapeHTML;
using platform::escapeURLPath;

// Long reasoning is folded so that the steps stay easy to scan.
constexpr std::size_t kFoldReasoningBytes = 600;
constexpr std::size_t kFoldReasoningLines = 8;

// Marker sizes on the 0..999 grid, measured across the screenshot's width.
constexpr double kMarkerRadius = 40;
constexpr double kMarkerDotRadius = 9;

constexpr std::string_view kStyle = R"(body{max-width:1100px}
.outcome{font-weight:600}
.outcome.finished,.ok{color:var(--good)}
.outcome.other,.failed{color:var(--bad)}
.step{display:flex;flex-wrap:wrap;gap:12px 18px;padding:14px 0;border-bottom:1px solid var(--line)}
.shot{flex:0 1 270px;min-width:0}
.frame{position:relative;line-height:0}
.frame img{display:block;width:100%;height:auto;border:1px solid var(--line);border-radius:6px}
.frame svg{position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none}
.noshot{padding:2em 1em;border:1px dashed var(--line);border-radius:6px;color:var(--muted);text-align:center}
.info{flex:1 1 280px;min-width:0}
.info>*{margin:.35em 0}
code{font:.92em ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}
.label{color:var(--muted)}
ol.runs{list-style:none;margin:0;padding:0}
.run{padding:10px 0;border-bottom:1px solid var(--line)}
.run a{font-weight:600}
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
    if (ms < 1000) return std::to_string(ms) + " ms";
    if (ms < 60000) return number(static_cast<double>(ms) / 1000.0) + " s";
    const std::int64_t seconds = ms / 1000;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return buffer;
}

// "1234 prompt + 56 completion tokens (1000 cached, 20 reasoning)"; empty when there are none.
std::string formatTokens(const Json* usage) {
    if (!usage || !usage->is_object()) return "";
    const auto prompt = integerOf(*usage, "prompt_tokens");
    const auto completion = integerOf(*usage, "completion_tokens");
    if (!prompt && !completion) return "";
    std::string out = std::to_string(prompt.value_or(0)) + " prompt + " + std::to_string(completion.value_or(0)) +
                      " completion tokens";
    std::string details;
    if (auto cached = integerOf(*usage, "cached_tokens")) details += std::to_string(*cached) + " cached";
    if (auto reasoning = integerOf(*usage, "reasoning_tokens")) {
        details += (details.empty() ? "" : ", ") + std::to_string(*reasoning) + " reasoning";
    }
    if (!details.empty()) out += " (" + details + ")";
    return out;
}

std::string_view outcomeText(std::string_view name) {
    using runrecord::Outcome;
    if (name == runrecord::kUnfinished) return "unfinished";
    const auto outcome = runrecord::outcomeFromName(name);
    if (!outcome) return "unknown";
    switch (*outcome) {
        case Outcome::Finished: return "finished";
        case Outcome::StepLimit: return "step limit reached";
        case Outcome::NoScreenshot: return "no screenshot";
        case Outcome::Interrupted: return "interrupted";
        case Outcome::Failed: return "failed";
    }
    return "unknown";
}

std::string outcomeBadge(const Json& run) {
    const std::string outcome = textOf(run, "outcome").value_or("");
    return std::string("<span class=\"outcome ") + (runrecord::outcomeFromName(outcome) == runrecord::Outcome::Finished ? "finished" : "other") + "\">" +
           escapeHTML(outcomeText(outcome)) + "</span>";
}

std::string joinDots(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += " · ";
        out += part;
    }
    return out;
}

// The run's figures in one line: steps, duration, tokens, start, model.
std::string runFigures(const Json& run) {
    std::vector<std::string> parts;
    if (auto steps = integerOf(run, "steps")) parts.push_back(std::to_string(*steps) + (*steps == 1 ? " step" : " steps"));
    if (auto duration = integerOf(run, "duration_ms")) parts.push_back(formatDuration(*duration));
    parts.push_back(escapeHTML(formatTokens(member(run, "tokens"))));
    if (auto started = textOf(run, "started")) parts.push_back("started " + escapeHTML(*started));
    if (auto model = textOf(run, "model")) parts.push_back("model " + escapeHTML(*model));
    return joinDots(parts);
}

std::string pageStart(std::string_view title) { return platform::htmlPageStart({}, title, kStyle); }

// "Tap element=[500, 320]", the name and its parameters in a fixed order.
std::string actionSummary(const Json& action) {
    std::string out = textOf(action, "name").value_or("(no name)");
    for (const char* key : {"element", "start", "end"}) {
        if (auto point = pointOf(action, key)) {
            out += std::string(" ") + key + "=[" + std::to_string((*point)[0]) + ", " + std::to_string((*point)[1]) + "]";
        }
    }
    for (const char* key : {"app", "text", "duration", "message", "instruction"}) {
        if (auto value = textOf(action, key)) out += std::string(" ") + key + "=\"" + *value + "\"";
    }
    return out;
}

// The tapped point or the swipe over the screenshot. The overlay spans the image with the model's
// grid as its coordinates; as it is stretched to the image's shape, circles are drawn as ellipses
// that the stretch turns round again, and strokes keep their width.
std::string actionOverlay(const Json& action, std::int64_t width, std::int64_t height) {
    const auto element = pointOf(action, "element");
    const auto start = pointOf(action, "start");
    const auto end = pointOf(action, "end");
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
        out += ellipse(*end, kMarkerDotRadius * 1.5, dot);
    }
    if (element) {
        out += ellipse(*element, kMarkerRadius, halo) + ellipse(*element, kMarkerRadius, ring);
        out += ellipse(*element, kMarkerDotRadius, dot);
    }
    out += "</svg>";
    return out;
}

std::string screenshotBlock(const Json& step, std::int64_t number) {
    const Json* shot = member(step, "screenshot");
    const auto file = shot ? textOf(*shot, "file") : std::nullopt;
    if (!file) return "<div class=\"shot\"><div class=\"noshot\">no screenshot</div></div>\n";
    const std::int64_t width = integerOf(*shot, "width").value_or(0);
    const std::int64_t height = integerOf(*shot, "height").value_or(0);
    std::string out = "<div class=\"shot\"><div class=\"frame\"><img src=\"" + escapeHTML(escapeURLPath(*file)) + "\"";
    if (width > 0 && height > 0) {
        out += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
    }
    out += " alt=\"Screenshot of step " + std::to_string(number) + "\">";
    if (const Json* action = member(step, "action")) out += actionOverlay(*action, width, height);
    out += "</div></div>\n";
    return out;
}

std::string reasoningBlock(std::string_view reasoning) {
    const auto lines = static_cast<std::size_t>(std::count(reasoning.begin(), reasoning.end(), '\n')) + 1;
    if (reasoning.size() > kFoldReasoningBytes || lines > kFoldReasoningLines) {
        return "<details class=\"reasoning\"><summary>Reasoning (" + std::to_string(lines) +
               (lines == 1 ? " line" : " lines") + ")</summary><pre>" + escapeHTML(reasoning) + "</pre></details>\n";
    }
    return "<div class=\"reasoning\"><span class=\"label\">Reasoning</span><pre>" + escapeHTML(reasoning) +
           "</pre></div>\n";
}

std::string stepRow(const Json& step, std::size_t index) {
    const std::int64_t number = integerOf(step, "step").value_or(static_cast<std::int64_t>(index) + 1);
    const Json* succeeded = member(step, "succeeded");
    const bool ok = succeeded && succeeded->is_boolean() && succeeded->get<bool>();
    const Json* action = member(step, "action");

    std::string out = "<section class=\"step\" id=\"step-" + std::to_string(number) + "\">\n";
    out += screenshotBlock(step, number);
    out += "<div class=\"info\">\n<h2>Step " + std::to_string(number) + " <span class=\"" +
           (ok ? "ok\">done" : "failed\">failed") + "</span></h2>\n";
    if (action && action->is_object()) {
        out += "<p class=\"action\"><code>" + escapeHTML(actionSummary(*action)) + "</code>";
        if (auto description = textOf(*action, "description"); description && !description->empty()) {
            out += " " + escapeHTML(*description);
        }
        out += "</p>\n";
    } else {
        out += "<p class=\"action\"><span class=\"label\">no action</span></p>\n";
    }
    if (auto message = textOf(step, "message"); message && !message->empty()) {
        out += std::string("<p class=\"message") + (ok ? "" : " failed") + "\">" + escapeHTML(*message) + "</p>\n";
    }
    if (auto reasoning = textOf(step, "reasoning"); reasoning && !reasoning->empty()) out += reasoningBlock(*reasoning);
    if (auto reply = textOf(step, "reply")) {
        out += "<details class=\"reply\"><summary>Reply</summary><pre>" + escapeHTML(*reply) + "</pre></details>\n";
    }

    std::vector<std::string> figures;
    if (const Json* timings = member(step, "timings_ms")) {
        for (const char* key : {"screenshot", "model", "action"}) {
            if (auto ms = integerOf(*timings, key)) figures.push_back(std::string(key) + " " + formatDuration(*ms));
        }
    }
    figures.push_back(escapeHTML(formatTokens(member(step, "usage"))));
    if (auto line = joinDots(figures); !line.empty()) out += "<p class=\"meta\">" + line + "</p>\n";
    out += "</div>\n</section>\n";
    return out;
}

}  // namespace

std::string renderRunPage(const Json& run, const std::vector<Json>& steps) {
    const std::string task = textOf(run, "task").value_or("");
    std::string out = pageStart("Run: " + task);
    out += "<header>\n<p class=\"meta\"><a href=\"../index.html\">All runs</a></p>\n";
    out += "<h1 class=\"task\">" + escapeHTML(task) + "</h1>\n";
    out += "<p>" + outcomeBadge(run);
    if (auto message = textOf(run, "message"); message && !message->empty()) {
        out += " <span class=\"finish-message\">" + escapeHTML(*message) + "</span>";
    }
    out += "</p>\n<p class=\"meta\">" + runFigures(run) + "</p>\n</header>\n<main>\n";
    for (std::size_t i = 0; i < steps.size(); ++i) out += stepRow(steps[i], i);
    if (steps.empty()) out += "<p class=\"meta\">No step recorded.</p>\n";
    out += "</main>\n</body>\n</html>\n";
    return out;
}

std::string renderRunList(std::vector<ListedRun> runs) {
    std::stable_sort(runs.begin(), runs.end(), [](const ListedRun& a, const ListedRun& b) {
        const auto startA = integerOf(a.run, "started_unix_ms").value_or(0);
        const auto startB = integerOf(b.run, "started_unix_ms").value_or(0);
        if (startA != startB) return startA > startB;
        return a.folder > b.folder;
    });
    std::string out = pageStart("Runs");
    out += "<header>\n<h1>Runs</h1>\n<p class=\"meta\">" + std::to_string(runs.size()) +
           (runs.size() == 1 ? " run" : " runs") + ", newest first</p>\n</header>\n<main>\n<ol class=\"runs\">\n";
    for (const auto& entry : runs) {
        const std::string task = textOf(entry.run, "task").value_or("");
        out += "<li class=\"run\"><a href=\"" + escapeHTML(escapeURLPath(entry.folder)) + "/index.html\">" +
               escapeHTML(task.empty() ? entry.folder : task) + "</a><br>" + outcomeBadge(entry.run);
        if (auto message = textOf(entry.run, "message"); message && !message->empty()) {
            out += " <span class=\"finish-message\">" + escapeHTML(*message) + "</span>";
        }
        out += "<div class=\"meta\">" + runFigures(entry.run) + "</div></li>\n";
    }
    out += "</ol>\n</main>\n</body>\n</html>\n";
    return out;
}

}  // namespace tapwright

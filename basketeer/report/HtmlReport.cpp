/*
 * Builds the self-contained HTML recommendation page as one string and writes it to disk.
 * renderHtmlReport assembles a header with the search, the preferences, the run facts, the summary
 * and, for detailed runs, a glance table. It then adds one section per ranked product from
 * itemSection, followed by the filtered-out list and the search-run links. Every piece of text
 * passes through escapeHTML. Links to screenshots and run folders are made relative to the page's
 * own directory, which writeHtmlReport derives from the absolute output path and passes to the
 * renderer.
 */
#include "basketeer/report/HtmlReport.h"

#include <cerrno>
#include <cstring>


#include "basketeer/report/Report.h"
#include "platform/HtmlText.h"
#include "platform/Text.h"

namespace basketeer {

namespace {

using platform::escapeHTML;

// An instruction is a paragraph; its link shows the start of its first line.
constexpr std::size_t kInstructionPreviewCharacters = 48;

// Float plus overflow:hidden on .item keeps each thumbnail inside its own product section instead
// of spilling into the next one.
constexpr std::string_view kStyle = R"(:root{--accent:#2e8b57}
body{max-width:900px}
.summary{font-weight:600}
.item{padding:14px 0;border-bottom:1px solid var(--line)}
.item>*{margin:.35em 0}
.rank{display:inline-block;min-width:3.5em;padding:0 .4em;margin-right:.3em;border-radius:4px;background:var(--accent);color:#fff;font-size:.9em;text-align:center}
.score{font-weight:600}
table.glance{border-collapse:collapse;width:100%;margin:.5em 0;font-size:.95em}
.glance th,.glance td{padding:3px 6px;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
.glance td.num,.glance th.num{text-align:right;white-space:nowrap}
.item .pic{float:right;margin:0 0 6px 10px}
.item .pic img{width:80px;height:auto;border:1px solid var(--line);border-radius:4px;display:block}
.item{overflow:hidden}
ul.runs{margin:.3em 0;padding-left:1.2em}
section.more{padding:14px 0;border-bottom:1px solid var(--line)}
)";

// The first line of `text`, cut after `limit` characters with an ellipsis.
std::string preview(std::string_view text, std::size_t limit) {
    // Counts decoded characters, not bytes, so 48 Chinese characters take 144 bytes. The walk also
    // stops at the first line break.
    std::size_t end = 0;
    std::size_t characters = 0;
    while (end < text.size() && characters < limit && platform::lineBreakLengthAt(text, end) == 0) {
        end += platform::decodeUtf8At(text, end).length;
        ++characters;
    }
    // The cut prefix goes through repairUtf8. The ellipsis is added whenever anything was left
    // out, a later line included, so "Open app\nthen tap" becomes "Open app…".
    std::string out = platform::repairUtf8(text.substr(0, end));
    if (end < text.size()) out += "…";
    return out;
}

// The run's page, relative to the report's folder where the two share a root.
std::string runPageLink(const std::string& folder, std::string_view pageDirectory) {
    // Targets the index.html inside the run folder, expressed relative to the report's directory.
    return platform::relativeLink(folder + "/index.html", pageDirectory);
}

// Rank, name, price and score of every ranked product, each row a link to its section.
std::string glanceTable(const Recommendation& recommendation) {
    // With no ranked products there is no table at all, rather than an empty one.
    if (recommendation.recommendations.empty()) return "";
    std::string out = "<table class=\"glance\"><thead><tr><th class=\"num\">排名</th><th>商品</th>"
                      "<th class=\"num\">价格</th><th class=\"num\">评分</th></tr></thead><tbody>\n";
    for (const auto& item : recommendation.recommendations) {
        // Each row's #rank-N href matches the id that itemSection gives that product's section, so
        // the glance rows jump to the details.
        out += "<tr><td class=\"num\">" + std::to_string(item.rank) + "</td><td><a href=\"#rank-" +
               std::to_string(item.rank) + "\">" + escapeHTML(item.name) + "</a></td><td class=\"num\">" +
               escapeHTML(priceWithCurrency(item.price)) + "</td><td class=\"num\">" +
               escapeHTML(formatScore(item.finalScore)) + "</td></tr>\n";
    }
    return out + "</tbody></table>\n";
}

std::string runList(const std::vector<ReportRunLink>& runs, std::string_view pageDirectory) {
    std::string out = "<ul class=\"runs\">\n";
    for (const auto& run : runs) {
        // The stage name, when set, is the link text. Otherwise the text is the instruction's
        // first line, cut to 48 characters.
        const std::string name = run.stage.empty() ? preview(run.instruction, kInstructionPreviewCharacters) : run.stage;
        out += "<li><a class=\"run-link\" href=\"" + escapeHTML(runPageLink(run.folder, pageDirectory)) + "\">" +
               escapeHTML(name) + "</a></li>\n";
    }
    return out + "</ul>\n";
}

std::string itemSection(const RecommendationItem& item, const HtmlReportContent& content,
                        std::string_view pageDirectory) {
    std::string out = "<section class=\"item\" id=\"rank-" + std::to_string(item.rank) + "\">\n";
    // Thumbnails and run lists are looked up by the candidate's product name, not by item.name,
    // which is the name the ranking carries.
    if (auto picture = content.thumbnails.find(item.product.name); picture != content.thumbnails.end()) {
        const std::string link = escapeHTML(platform::relativeLink(picture->second, pageDirectory));
        out += "<a class=\"pic\" href=\"" + link + "\"><img src=\"" + link + "\" alt=\"" + escapeHTML(item.name) +
               "\"></a>\n";
    }
    out += "<h2><span class=\"rank\">排名 " + std::to_string(item.rank) + "</span>" + escapeHTML(item.name) + "</h2>\n";
    out += "<p>价格: " + escapeHTML(priceWithCurrency(item.price)) + " · <span class=\"score\">评分: " +
           escapeHTML(formatScore(item.finalScore)) + "/100</span></p>\n";
    out += "<p>评分理由: " + escapeHTML(item.reason) + "</p>\n";
    if (!item.product.descriptionFromList.empty()) {
        out += "<p class=\"meta\">列表信息: " + escapeHTML(item.product.descriptionFromList) + "</p>\n";
    }
    if (!item.product.productDetailInfo.empty()) {
        out += "<details open><summary>商品详情</summary><pre>" + escapeHTML(item.product.productDetailInfo) +
               "</pre></details>\n";
    }
    // Shown only when the product has at least one run. A present but empty list adds nothing.
    if (auto runs = content.productRuns.find(item.product.name); runs != content.productRuns.end() &&
                                                                  !runs->second.empty()) {
        out += "<details><summary>手机任务记录 (" + std::to_string(runs->second.size()) + ")</summary>\n" +
               runList(runs->second, pageDirectory) + "</details>\n";
    }
    return out + "</section>\n";
}

}  // namespace

std::string priceWithCurrency(std::string_view price) {
    // Only surrounding whitespace is removed, and an empty price stays empty rather than becoming
    // a bare currency sign. Any listed mark anywhere in the text leaves it as it is: "12元" is
    // unchanged, while "12.5" becomes "¥12.5".
    const std::string text = platform::trim(price);
    if (text.empty()) return text;
    for (std::string_view mark : {"¥", "￥", "元", "$", "€", "RMB", "CNY"}) {
        if (text.find(mark) != std::string::npos) return text;
    }
    return "¥" + text;
}

std::string renderHtmlReport(const HtmlReportContent& content, std::string_view pageDirectory) {
    const auto& recommendation = content.recommendation;
    const std::string title = "购物推荐: " + content.searchKeyword;
    std::string out = platform::htmlPageStart("zh-CN", title, kStyle);

    out += "<header>\n<h1>" + escapeHTML(title) + "</h1>\n<p class=\"meta\">偏好/要求: " +
           escapeHTML(content.preferences);
    // A start time or a run page marks a full report. Only then do the fallback delivery text, the
    // token line in the header and the glance table appear.
    const bool detailed = content.startedAt || content.shoppingRunPage;
    if (!content.deliveryOption.empty()) {
        out += " · 配送: " + escapeHTML(content.deliveryOption);
    } else if (detailed) {
        out += " · 配送: 不限";
    }
    out += "</p>\n";
    std::vector<std::string> when;
    if (content.startedAt) when.push_back("开始 <span class=\"nowrap\">" + escapeHTML(*content.startedAt) + "</span>");
    if (content.duration) when.push_back("用时 " + escapeHTML(*content.duration));
    if (content.tokenSummary && detailed) when.push_back(escapeHTML(*content.tokenSummary));
    if (content.shoppingRunPage) {
        when.push_back("<a class=\"shopping-run-link\" href=\"" +
                       escapeHTML(platform::relativeLink(*content.shoppingRunPage, pageDirectory)) + "\">运行过程</a>");
    }
    if (content.runList) {
        when.push_back("<a class=\"run-list\" href=\"" + escapeHTML(platform::relativeLink(*content.runList, pageDirectory)) +
                       "\">全部运行</a>");
    }
    // The run facts share one paragraph separated by dots. With none, no paragraph is opened or
    // closed.
    for (std::size_t i = 0; i < when.size(); ++i) out += (i == 0 ? "<p class=\"meta\">" : " · ") + when[i];
    if (!when.empty()) out += "</p>\n";
    out += "<p class=\"summary\">推荐结果: " + escapeHTML(recommendation.summary) + "</p>\n";
    if (detailed) out += glanceTable(recommendation);
    out += "</header>\n<main>\n";

    // An empty ranking puts a placeholder in the body. The loop below then adds nothing.
    if (recommendation.recommendations.empty()) out += "<p>暂无推荐商品</p>\n";
    for (const auto& item : recommendation.recommendations) out += itemSection(item, content, pageDirectory);

    if (!recommendation.filteredOutProducts.empty()) {
        out += "<section class=\"more\">\n<h2>在搜索结果列表被筛掉的商品</h2>\n<ul>\n";
        for (const auto& product : recommendation.filteredOutProducts) {
            out += "<li>" + escapeHTML(product.name) + " <span class=\"meta\">原因: " + escapeHTML(product.reason) +
                   "</span></li>\n";
        }
        out += "</ul>\n</section>\n";
    }
    if (!content.searchRuns.empty()) {
        out += "<section class=\"more\">\n<h2>搜索任务记录</h2>\n" + runList(content.searchRuns, pageDirectory) +
               "</section>\n";
    }
    out += "</main>\n";
    // The token line closes the page whenever it is present, even when the header left it out
    // because the run was not detailed.
    if (content.tokenSummary) out += "<footer class=\"meta\"><p>" + escapeHTML(*content.tokenSummary) + "</p></footer>\n";
    out += "</body>\n</html>\n";
    return out;
}

platform::FileResult writeHtmlReport(const std::string& path, const HtmlReportContent& content) {
    // Made absolute first, so that the directory given to the renderer, and every relative link
    // computed from it, is the page's real folder.
    const std::string absolute = platform::absolutePath(path);
    const std::string directory = platform::parentDirectory(absolute);
    // Private, as every folder made for the run's pages: they show what the phone showed. The
    // reason comes from errno's words, the same whichever standard library built the program.
    if (!platform::createDirectories(directory, platform::Access::Private)) return {false, std::strerror(errno)};
    return platform::writeFileAtomic(absolute, renderHtmlReport(content, directory), platform::Access::Private);
}

}  // namespace basketeer

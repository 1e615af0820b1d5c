// libFuzzer entry: the page renderers (a run's page and the list of runs from run.json and the
// step records, the report page, the shopping run's page), fed text from the input wherever a
// page shows data: tasks, messages, replies, product names, prices, paths, a group's page. Every
// tag and attribute of every page comes from the renderer, never from the data: the page is
// scanned tag by tag and each name checked against the ones the renderers write, each attribute
// value kept in its quotes, and no link leads to a script.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "basketeer/report/HtmlReport.h"
#include "basketeer/report/ShoppingRunPage.h"
#include "platform/Text.h"
#include "tapwright/trace/TracePage.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const std::set<std::string_view> kTags = {
    "!DOCTYPE", "html", "head", "meta", "title", "style", "body", "header", "nav", "main", "section", "footer",
    "h1", "h2", "h3", "p", "span", "strong", "code", "pre", "a", "div", "details", "summary", "ul", "ol", "li",
    "table", "thead", "tbody", "tr", "th", "td", "img", "svg", "line", "polygon", "ellipse"};
const std::set<std::string_view> kAttributes = {
    "alt", "aria-hidden", "charset", "class", "content", "cx", "cy", "height", "href", "id", "lang", "name", "open",
    "points", "preserveAspectRatio", "rx", "ry", "src", "stroke-width", "stroke", "title", "vector-effect",
    "viewBox", "width", "x1", "x2", "y1", "y2", "html"};

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '!';
}

// One tag's attributes, from just after its name to its ">": names from the list, values in
// double quotes, links to no script.
std::size_t checkAttributes(std::string_view page, std::size_t at) {
    for (;;) {
        while (at < page.size() && page[at] == ' ') ++at;
        FUZZ_CHECK(at < page.size());
        if (page[at] == '>') return at + 1;
        if (page.substr(at, 2) == "/>") return at + 2;
        const auto start = at;
        while (at < page.size() && isNameChar(page[at])) ++at;
        const auto name = page.substr(start, at - start);
        FUZZ_CHECK(kAttributes.count(name) == 1);
        if (page[at] != '=') continue;
        FUZZ_CHECK(page.substr(at, 2) == "=\"");
        const auto end = page.find('"', at + 2);
        FUZZ_CHECK(end != std::string_view::npos);
        const auto value = page.substr(at + 2, end - at - 2);
        FUZZ_CHECK(value.find('<') == std::string_view::npos);
        if (name == "href" || name == "src") {
            const auto lower = platform::toLowerAscii(platform::trim(value));
            FUZZ_CHECK(!lower.starts_with("javascript:") && !lower.starts_with("data:text") &&
                       !lower.starts_with("vbscript:"));
        }
        at = end + 1;
    }
}

void checkPage(std::string_view page) {
    std::size_t at = 0;
    while ((at = page.find('<', at)) != std::string_view::npos) {
        ++at;
        if (at < page.size() && page[at] == '/') ++at;
        const auto start = at;
        while (at < page.size() && isNameChar(page[at])) ++at;
        const auto name = page.substr(start, at - start);
        FUZZ_CHECK(kTags.count(name) == 1);
        at = checkAttributes(page, at);
        // The style sheet is the renderer's own text, with no tag in it.
        if (name == "style" && page[start - 1] != '/') at = page.find("</style>", at);
        FUZZ_CHECK(at != std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto text = [&input] { return input.ConsumeRandomLengthString(160); };

    // A run as run.json and its step records hold it.
    nlohmann::json run = {{"task", text()}, {"outcome", text()}, {"message", text()}, {"started", text()},
                          {"steps", input.ConsumeIntegral<std::int8_t>()},
                          {"group", {{"id", text()}, {"title", text()}, {"page", text()}, {"label", text()}}}};
    std::vector<nlohmann::json> steps;
    for (int i = 0; i < 3; ++i) {
        steps.push_back({{"step", i + 1}, {"reasoning", text()}, {"reply", text()}, {"message", text()},
                         {"succeeded", input.ConsumeBool()}, {"screenshot", text()},
                         {"action", {{"action", text()}, {"element", {input.ConsumeIntegral<std::int16_t>(), 5}},
                                     {"text", text()}, {"app", text()}}}});
    }
    const std::string folder = "/home/u/trace/" + text();
    checkPage(tapwright::renderRunPage(run, steps, folder));
    checkPage(tapwright::renderRunList({{text(), run}, {text(), run}}, "/home/u/trace"));

    basketeer::HtmlReportContent report;
    report.searchKeyword = text();
    report.preferences = text();
    report.deliveryOption = text();
    basketeer::RecommendationItem item;
    item.rank = 1;
    item.name = text();
    item.price = text();
    item.reason = text();
    item.product.name = item.name;
    item.product.productDetailInfo = text();
    report.recommendation.recommendations.push_back(item);
    report.recommendation.summary = text();
    report.recommendation.products.push_back(item.product);
    report.recommendation.filteredOutProducts.push_back({text(), text(), text()});
    report.searchRuns.push_back({"/home/u/trace/" + text(), text(), text()});
    report.productRuns[item.name].push_back({text(), text()});
    report.thumbnails[item.name] = text();
    report.shoppingRunPage = text();
    report.tokenSummary = text();
    checkPage(basketeer::renderHtmlReport(report, "/home/u/report"));

    basketeer::ShoppingRunContent shopping;
    shopping.searchKeyword = text();
    shopping.preferences = text();
    shopping.summary = text();
    basketeer::ShoppingTaskView task;
    task.stage = text();
    task.instruction = text();
    task.error = text();
    task.runFolder = text();
    task.outcome = text();
    task.cause = text();
    task.lastScreenshot = text();
    shopping.stages.push_back({text(), false, text(), {task}, true});
    shopping.products.push_back({text(), input.ConsumeBool(), {task}, text(), 1, text(), 0.5});
    shopping.reportPage = text();
    checkPage(basketeer::renderShoppingRunPage(shopping, "/home/u/report"));
    return 0;
}

#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/analysis/Recommendation.h"
#include "platform/Files.h"

namespace basketeer {

// An agent run the page links to: its trace folder, which holds the run's own page (index.html).
struct ReportRunLink {
    std::string folder;       // absolute
    std::string instruction;  // what the agent was asked
    std::string stage = {};   // its stage's name, when known: the link's text
};

// What the HTML report shows: the same ranking as the report on standard output, with what the
// search was for, each product's details and, when the agent kept a trace, its runs.
struct HtmlReportContent {
    std::string searchKeyword;
    std::string preferences;
    std::string deliveryOption;  // empty when none was chosen
    Recommendation recommendation;
    std::vector<ReportRunLink> searchRuns;                          // the tasks before the detail stage
    std::map<std::string, std::vector<ReportRunLink>> productRuns;  // by the candidate's name
    std::optional<std::string> tokenSummary;                        // the run's token line, when it has one
    // When the run was made (prices are of that day) and how long it took; shown when given.
    std::optional<std::string> startedAt = {};  // local date and time
    std::optional<std::string> duration = {};
    std::map<std::string, std::string> thumbnails = {};  // by the candidate's name: a screenshot of its page, absolute
    std::optional<std::string> shoppingRunPage = {};     // the run's own page, absolute
    std::optional<std::string> runList = {};             // the agent's list of runs, absolute, when it keeps one
};

// A price as the model wrote it, with "¥" in front unless it already names a currency.
std::string priceWithCurrency(std::string_view price);

// The page, for a file in `pageDirectory` (absolute): self-contained (inline CSS, no script, no
// network), every text escaped, readable on a phone and a desktop. Links to run folders are
// relative to the page's folder. Pure.
std::string renderHtmlReport(const HtmlReportContent& content, std::string_view pageDirectory);

// Writes the page at `path` (a relative path is taken from the working directory), creating its
// folder when missing, by atomic replace.
platform::FileResult writeHtmlReport(const std::string& path, const HtmlReportContent& content);

}  // namespace basketeer

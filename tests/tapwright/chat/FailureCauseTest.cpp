/*
 * Checks failureCauseLine, which turns a failed ChatResult into one line naming the endpoint, the
 * HTTP status or its absence, and what the service said. The line ends with a hint picked by
 * status or error kind; the key is masked and URL credentials are dropped. apiErrorText and
 * StandingRefusal are checked alongside: the first gives the short API error text, the second says
 * when the same refusal has come three steps in a row. answered and withError build results field
 * by field, so each case sets only what a real exchange would.
 */
#include "tapwright/chat/FailureCause.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tapwright::ChatResult;
using platform::ChatError;
using tapwright::ChatErrorKind;

const std::string kUrl = "https://api.example.com/v1/chat/completions";
const std::string kKey = "sk-live-0123456789";
// Appended to lines for 401 and 403.
const std::string kKeyHint = " (check PHONE_AGENT_API_KEY)";
// Appended to lines for 404, whether the body was a page or the service's own message.
const std::string kUrlHint =
    " (check that PHONE_AGENT_BASE_URL is the service's OpenAI-compatible address, usually ending in /v1, and "
    "that PHONE_AGENT_MODEL is one of its models)";

// Fills only what a reply from the service would set; message and body default to absent and
// empty.
ChatResult answered(long status, std::optional<std::string> message = std::nullopt, std::string body = {}) {
    ChatResult result;
    result.url = kUrl;
    result.httpStatus = status;
    result.serviceMessage = std::move(message);
    result.bodyStart = std::move(body);
    return result;
}

ChatResult withError(ChatResult result, ChatErrorKind kind) {
    // The description appears in no expected line, so a line that echoed it would fail.
    result.error = platform::ChatError{kind, "described elsewhere"};
    return result;
}

TEST(FailureCauseTest, OneLineForEveryRequestThatWentOut) {
    // Status 200 with a reply present but its content left empty.
    auto emptyContent = answered(200);
    emptyContent.reply.emplace();
    const struct {
        const char* label;
        ChatResult result;
        std::optional<std::string> line;
    } cases[] = {
        {"wrong key: the service's message", answered(401, "Incorrect API key provided", "{...}"),
         "Model service: HTTP 401 from " + kUrl + ": Incorrect API key provided" + kKeyHint},
        {"the key quoted by the service is hidden", answered(401, "Incorrect API key provided: " + kKey),
         "Model service: HTTP 401 from " + kUrl + ": Incorrect API key provided: ***" + kKeyHint},
        {"a refused key", answered(403, "forbidden"), "Model service: HTTP 403 from " + kUrl + ": forbidden" + kKeyHint},
        {"a web page instead of JSON: its title, not the parser's words, and where to look",
         withError(answered(404, std::nullopt, "<html>\n<head><title>404 Not Found</title></head>\n"),
                   ChatErrorKind::notJson),
         "Model service: HTTP 404 Not Found from " + kUrl + kUrlHint},
        {"a gateway's 413: smaller screenshots are a setting away",
         withError(answered(413, std::nullopt, "<html><head><title>413 Request Entity Too Large</title>"),
                   ChatErrorKind::notJson),
         "Model service: HTTP 413 Request Entity Too Large from " + kUrl +
             " (the request is too large: send smaller screenshots with PHONE_AGENT_SCREENSHOT_MAX_SIDE and "
             "PHONE_AGENT_SCREENSHOT_FORMAT=jpeg)"},
        {"a gateway's 504", withError(answered(504, std::nullopt, "<html><title>504 Gateway Time-out</title>"),
                                      ChatErrorKind::notJson),
         "Model service: HTTP 504 Gateway Time-out from " + kUrl +
             " (a gateway between tapwright and the model service failed or timed out)"},
        {"a page without a title says only the status", withError(answered(502, std::nullopt, "<p>down</p>"),
                                                                  ChatErrorKind::notJson),
         "Model service: HTTP 502 from " + kUrl + " (a gateway between tapwright and the model service failed or timed out)"},
        {"a refusal in a 200 stream, worded as an error status", withError(answered(200, "Rate limit reached"),
                                                                           ChatErrorKind::refused),
         "Model service: HTTP 200 from " + kUrl + ": Rate limit reached"},
        {"an unknown model", answered(404, "The model `nope` does not exist"),
         "Model service: HTTP 404 from " + kUrl + ": The model `nope` does not exist" + kUrlHint},
        {"JSON without a message: the body", answered(429, std::nullopt, R"({"error":"rate limited"})"),
         "Model service: HTTP 429 from " + kUrl + R"(: {"error":"rate limited"})"},
        {"an error status without a body", withError(answered(503), ChatErrorKind::emptyReply),
         "Model service: HTTP 503 from " + kUrl +
             " (empty body) (a gateway between tapwright and the model service failed or timed out)"},
        {"a good status without the expected members", withError(answered(200), ChatErrorKind::unexpectedShape),
         "Model service: HTTP 200 from " + kUrl + ": the reply has no choices[0].message.content"},
        {"a good status with empty content", emptyContent,
         "Model service: HTTP 200 from " + kUrl + ": the reply's content is empty"},
        {"a good status, then the transfer failed", withError(answered(200), ChatErrorKind::transport),
         "Model service: HTTP 200 from " + kUrl},
        {"nobody answered", withError(answered(0), ChatErrorKind::transport),
         "Model service: no HTTP reply from " + kUrl},
        {"a certificate nobody here trusts", [] {
             // A transport failure with this flag adds the hint about certificate files to the
             // no-reply line.
             auto result = withError(answered(0), ChatErrorKind::transport);
             result.untrustedCertificate = true;
             return result;
         }(),
         "Model service: no HTTP reply from " + kUrl +
             " (to trust a private certificate authority, set PHONE_AGENT_CA_FILE to its PEM file; SSL_CERT_FILE and "
             "CURL_CA_BUNDLE are honoured too)"},
        {"an unusable URL sent nothing", withError(answered(0), ChatErrorKind::invalidUrl), std::nullopt},
        {"the fallback is off", withError(ChatResult{}, ChatErrorKind::disabled), std::nullopt},
    };
    // invalidUrl and disabled have no request behind them and give no line at all; every other
    // case gives exactly one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The key is passed in so that any copy of it in the service's message becomes ***.
        EXPECT_EQ(tapwright::failureCauseLine(c.result, kKey), c.line);
    }
}

TEST(FailureCauseTest, ApiErrorOfAPageIsItsStatusNotTheParsersWords) {
    // For a page that is not JSON, the text names the status instead of the parser's message.
    EXPECT_EQ(tapwright::apiErrorText(withError(answered(502, std::nullopt, "<html>"), ChatErrorKind::notJson)),
              "the reply is not JSON (HTTP 502)");
    // A refusal inside a 200 stream has no API error text; failureCauseLine reports it instead.
    EXPECT_FALSE(tapwright::apiErrorText(withError(answered(200, "no"), ChatErrorKind::refused)));
}

// note returns true only on the third identical refusal in a row. A 429 never counts, and anything
// different in between starts the count again.
TEST(FailureCauseTest, OnlyTheSameStandingRefusalThreeTimesInARowCounts) {
    const auto key = answered(401, "Incorrect API key provided");
    const auto model = answered(404, "The model `x` does not exist");
    const auto busy = answered(429, "Rate limit reached");
    const struct {
        const char* label;
        std::vector<ChatResult> steps;
        bool standing;
    } cases[] = {
        {"three times the same", {key, key, key}, true},
        {"a different refusal starts again", {key, key, model, model}, false},
        {"anything else between starts again", {key, key, busy, key}, false},
        {"a refusal a later step may not meet", {busy, busy, busy}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tapwright::StandingRefusal refusals;
        // last keeps what note said for the final step.
        bool last = false;
        for (const auto& step : c.steps) last = refusals.note(step);
        EXPECT_EQ(last, c.standing);
    }
}

TEST(FailureCauseTest, CredentialsInTheUrlAreLeftOut) {
    auto result = answered(401, "denied");
    // The user and key before @ are dropped from the shown URL, leaving the same line as with a
    // plain URL.
    result.url = "https://me:" + kKey + "@api.example.com/v1/chat/completions";
    EXPECT_EQ(tapwright::failureCauseLine(result, kKey), "Model service: HTTP 401 from " + kUrl + ": denied" + kKeyHint);
}

}  // namespace

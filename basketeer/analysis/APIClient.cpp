#include "basketeer/analysis/APIClient.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/JsonSplice.h"
#include "platform/ServiceFailure.h"
#include "platform/Version.h"

namespace basketeer {

namespace {

constexpr std::int64_t kBytesPerKB = 1024;
constexpr std::string_view kInvalidUrl = "⚠️ API URL 无效: ";

// A negative size means "no cap" just like 0; a size whose byte count does not fit is clamped.
std::int64_t reasoningCapBytes(std::int64_t maxReasoningKB) {
    if (maxReasoningKB <= 0) return 0;
    if (maxReasoningKB > std::numeric_limits<std::int64_t>::max() / kBytesPerKB) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return maxReasoningKB * kBytesPerKB;
}

// What kind of refusal a status is, in the words the user acts on; empty when there is no hint.
std::string statusHint(long status) {
    if (status == 401 || status == 403) return "认证失败（请检查 config.ini [analyzer] 的 api_key）";
    // A base URL without its /v1 reaches the service's web pages; an unknown model is a 404 too.
    if (status == 404)
        return "模型或地址不存在（请检查 config.ini [analyzer] 的 model，以及 base_url 是否为服务的 OpenAI 兼容地址，"
               "通常以 /v1 结尾）";
    if (status == 429) return "请求过多或额度不足";
    if (status == 413) return "请求过大，服务或其前面的网关拒收";
    if (status == 502 || status == 503 || status == 504) return "服务前的网关出错或超时";
    return {};
}

}  // namespace

std::string failureLine(const platform::ChatResult& chat, bool streamed) {
    using platform::ChatErrorKind;
    if (!chat.error) return {};
    const auto& error = *chat.error;
    const std::string prefix = streamed ? "API streaming error: " : "API error: ";
    switch (error.kind) {
        case ChatErrorKind::invalidUrl: return std::string(kInvalidUrl) + chat.url;
        case ChatErrorKind::transport: return prefix + error.description;
        case ChatErrorKind::emptyReply: return {};
        // A refusal in a web page (a base URL without /v1) reads as the refusal; the next line says more.
        case ChatErrorKind::notJson:
            if (chat.httpStatus >= 400)
                return prefix + "HTTP " + std::to_string(chat.httpStatus) + ", and the reply is not JSON.";
            return prefix + "The reply is not valid JSON.";
        case ChatErrorKind::unexpectedShape: return prefix + "Response structure mismatch";
        case ChatErrorKind::streamTooLarge: return prefix + "The streamed reply is too large.";
        // Only the reasoning cap stops a stream; the retry notice is the caller's to write.
        case ChatErrorKind::stopped: return {};
        // The service's own words follow on the refusal's line.
        case ChatErrorKind::refused: return {};
        case ChatErrorKind::disabled: return prefix + "The analysis model is switched off.";
    }
    return prefix + error.description;
}

std::string serviceFailureLine(const platform::ChatResult& chat, std::string_view apiKey) {
    std::string line = "⚠️ 分析模型请求失败: HTTP " + std::to_string(chat.httpStatus);
    if (const auto title = platform::pageTitle(chat.bodyStart, chat.httpStatus))
        line += " " + platform::withoutSecret(*title, apiKey);
    if (const auto hint = statusHint(chat.httpStatus); !hint.empty()) line += " " + hint;
    // Only the parts that come from outside can hold the key; the fixed words stay as written.
    if (const auto detail = platform::serviceFailureDetail(chat.serviceMessage, chat.bodyStart); !detail.empty())
        line += ": " + platform::withoutSecret(detail, apiKey);
    return line + "（URL: " + platform::withoutSecret(platform::urlForDisplay(chat.url), apiKey) + "）";
}

std::string memberNotice(const platform::OptionalMembers::Change& change) {
    if (change.sendFalse) return "⚠️ 分析模型服务要求 " + change.member + " 为 false，之后的请求按 false 发送";
    return "⚠️ 分析模型服务不接受请求字段 " + change.member + "，之后的请求不再发送该字段";
}

APIClient::APIClient(std::string model, std::string baseURL, std::string apiKey, bool enableThinking,
                     std::int64_t maxReasoningKB, platform::HttpClient& http, std::ostream& console,
                     platform::TlsTrust trust)
    : model_(std::move(model)),
      endpoint_{std::move(baseURL), std::move(apiKey)},
      enableThinking_(enableThinking),
      maxReasoningBytes_(reasoningCapBytes(maxReasoningKB)),
      chat_(http, "basketeer/" + std::string(platform::kVersion), std::move(trust)),
      console_(console) {}

AnalysisResult APIClient::chatCompletions(const std::vector<ChatMessage>& messages, double temperature,
                                          int maxTokens, const StreamCallback& streamCallback) {
    auto first = attempt(messages, temperature, maxTokens, streamCallback, enableThinking_);
    // A stream is stopped only at the reasoning cap.
    if (!first.hasErrorKind(platform::ChatErrorKind::stopped) || !enableThinking_) return first;
    console_ << "\n⚠️ 推理内容超过 " << maxReasoningBytes_ / kBytesPerKB << "KB 上限，关闭思考模式重试...\n"
             << std::flush;
    // One retry only: with thinking off there is no cap left to exceed.
    return attempt(messages, temperature, maxTokens, streamCallback, false);
}

AnalysisResult APIClient::attempt(const std::vector<ChatMessage>& messages, double temperature, int maxTokens,
                                  const StreamCallback& streamCallback, bool thinking) {
    // Checked before the body is shown: an unusable URL sends nothing and shows only itself.
    const std::string url = platform::chatCompletionsUrl(endpoint_.baseURL);
    if (!platform::isValidUrl(url)) {
        AnalysisResult refused;
        refused.url = url;
        refused.error = platform::ChatError{platform::ChatErrorKind::invalidUrl, {}};
        console_ << failureLine(refused, false) << "\n" << std::flush;
        return refused;
    }
    const bool streamed = static_cast<bool>(streamCallback);

    nlohmann::json body = nlohmann::json::object();
    body["model"] = model_;
    body["messages"] = nlohmann::json::array();
    for (const auto& message : messages) {
        body["messages"].push_back({{"role", message.role}, {"content", message.content}});
    }
    body["temperature"] = temperature;
    body["max_tokens"] = maxTokens;
    body["enable_thinking"] = thinking;
    if (streamed) {
        body["stream"] = true;
        // Many services report token usage in a stream only when asked.
        body["stream_options"] = {{"include_usage", true}};
    }

    platform::ChatStreaming streaming{streamCallback, {}};
    if (const auto cap = thinking ? maxReasoningBytes_ : 0; cap >= 1) {
        streaming.stopNow = [cap](const platform::ChatReply& soFar) {
            return soFar.reasoning && soFar.reasoning->size() > static_cast<std::uint64_t>(cap);
        };
    }
    // A refused optional member changes for good, so this sends at most a few times.
    for (;;) {
        optional_.applyTo(body);
        // The keys come out sorted: the default JSON object is an ordered map.
        console_ << (streamed ? "API Raw requestBody (streaming):\n" : "API Raw requestBody :\n")
                 << platform::dumpJson(body, 2) << "\n" << std::flush;
        auto chat = chat_.send(endpoint_, platform::dumpJson(body), streamed ? &streaming : nullptr);
        if (const auto change = optional_.learnFrom(chat, body)) {
            console_ << memberNotice(*change) << "\n" << std::flush;
            continue;
        }

        if (const auto line = failureLine(chat, streamed); !line.empty()) console_ << line << "\n" << std::flush;
        // After the client's own line, if any. A streamed error reply has no events and so "succeeds"
        // with nothing in it: there the status is all that tells the user why.
        if (chat.httpStatus >= 400 || chat.hasErrorKind(platform::ChatErrorKind::refused))
            console_ << serviceFailureLine(chat, endpoint_.apiKey) << "\n" << std::flush;
        return chat;
    }
}

}  // namespace basketeer

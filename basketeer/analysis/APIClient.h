#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "basketeer/analysis/AnalysisModel.h"
#include "platform/ChatCompletions.h"
#include "platform/Http.h"
#include "platform/OptionalMembers.h"

namespace basketeer {

// The analysis model over the shared chat-completions exchange. It builds the request body, writes
// it and every failure to the console it was given, and caps streamed reasoning: a reply with
// thinking on whose reasoning passes the cap is cancelled and asked once more with thinking off.
// The optional members "enable_thinking" and "stream_options" are sent until the service refuses
// one; the request then goes again without it (or with it false), and it stays so for the run.
class APIClient final : public AnalysisModel {
public:
    // trust: whom https requests trust ([analyzer] ca_file, or the environment's CA bundle).
    APIClient(std::string model, std::string baseURL, std::string apiKey, bool enableThinking,
              std::int64_t maxReasoningKB, platform::HttpClient& http, std::ostream& console,
              platform::TlsTrust trust = {});
    AnalysisResult chatCompletions(const std::vector<ChatMessage>& messages, double temperature, int maxTokens,
                                   const StreamCallback& streamCallback = {}) override;

    // The cap on streamed reasoning in UTF-8 bytes; 0 means none. A cap too large for 64 bits is clamped.
    std::int64_t maxReasoningBytes() const { return maxReasoningBytes_; }

private:
    AnalysisResult attempt(const std::vector<ChatMessage>& messages, double temperature, int maxTokens,
                           const StreamCallback& streamCallback, bool thinking);

    std::string model_;
    platform::ChatEndpoint endpoint_;
    bool enableThinking_;
    std::int64_t maxReasoningBytes_;
    platform::ChatCompletionsClient chat_;
    std::ostream& console_;
    platform::OptionalMembers optional_{{"enable_thinking", "stream_options"}};
};

// The line said once when the service refused an optional member and requests change for the run:
//   ⚠️ 分析模型服务不接受请求字段 enable_thinking，之后的请求不再发送该字段
//   ⚠️ 分析模型服务要求 enable_thinking 为 false，之后的请求按 false 发送
std::string memberNotice(const platform::OptionalMembers::Change& change);

// The line that names why the service refused a request (status 400 or more), written after the
// client's own line and so before the stage's failure line: the status with what it usually means,
// what the service said (a web page by its title), the URL. The key is never shown, even when the
// service quotes it. Also for a refusal that came with a status below 400 (an "error" event).
//   ⚠️ 分析模型请求失败: HTTP 401 认证失败（请检查 config.ini [analyzer] 的 api_key）: Incorrect API key（URL: https://host/v1/chat/completions）
std::string serviceFailureLine(const platform::ChatResult& chat, std::string_view apiKey);

// The client's own line for a failed request, without its newline; empty when it prints none (a
// plain reply without a body; a stream stopped at the reasoning cap, whose retry notice is said
// instead). A new kind of failure is one more line here.
//   API error: Response structure mismatch
std::string failureLine(const platform::ChatResult& chat, bool streamed);

}  // namespace basketeer

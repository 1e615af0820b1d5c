// libFuzzer entry: any bytes as the body of a plain (not streamed) chat-completions reply. The
// reply readers are checked against a direct walk of the same JSON, and the client, given the body
// with a success and with a failure status, must reach the same verdict and keep what it promises.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ChatCompletions.h"
#include "platform/Http.h"
#include "platform/ServerSentEvents.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using nlohmann::json;

// choices[0].message when the reply has the documented shape around it.
const json* firstMessage(const json& reply) {
    // Every choice must be an object, not only the first; a reply whose later choice is a number
    // or string yields null here, and readChatReply is held to the same rule.
    if (!reply.is_object() || !reply.contains("choices")) return nullptr;
    const json& choices = reply["choices"];
    if (!choices.is_array() || choices.empty()) return nullptr;
    for (const auto& choice : choices) {
        if (!choice.is_object()) return nullptr;
    }
    const json& first = choices[0];
    if (!first.contains("message") || !first["message"].is_object()) return nullptr;
    return &first["message"];
}

// Unsigned numbers count only when they fit in int64, and signed integers only when non-negative;
// floats never count. For example, 2^63 fails, -1 fails and 1.0 fails.
bool isCount(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return false;
    const json& value = object[key];
    return value.is_number_unsigned() ? value.get<std::uint64_t>() <= INT64_MAX
                                      : value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

void checkReaders(const json& reply) {
    const auto text = platform::readChatReply(reply);
    const json* message = firstMessage(reply);
    const bool hasContent = message && message->contains("content") && (*message)["content"].is_string();
    // Text exists exactly when choices[0].message.content is a string, and it must be that string
    // unchanged.
    FUZZ_CHECK(text.has_value() == hasContent);
    if (text) {
        FUZZ_CHECK(text->content == (*message)["content"].get<std::string>());
        const bool hasReasoning = message->contains("reasoning_content") && (*message)["reasoning_content"].is_string();
        // Reasoning is optional: it is present exactly when reasoning_content is a string.
        FUZZ_CHECK(text->reasoning.has_value() == hasReasoning);
        if (hasReasoning) FUZZ_CHECK(*text->reasoning == (*message)["reasoning_content"].get<std::string>());
    }

    const auto usage = platform::readTokenUsage(reply);
    const json* counts = reply.is_object() && reply.contains("usage") ? &reply["usage"] : nullptr;
    const bool hasCounts = counts && isCount(*counts, "prompt_tokens") && isCount(*counts, "completion_tokens");
    // Usage needs both prompt and completion counts valid; the cached and reasoning counts are
    // optional, but when present they must not be negative.
    FUZZ_CHECK(usage.has_value() == hasCounts);
    if (usage) {
        FUZZ_CHECK(usage->promptTokens >= 0 && usage->completionTokens >= 0);
        FUZZ_CHECK(!usage->cachedTokens || *usage->cachedTokens >= 0);
        FUZZ_CHECK(!usage->reasoningTokens || *usage->reasoningTokens >= 0);
    }
}

// Returns the canned status and body for any request and never calls the chunk handler;
// bodyReceived is false only for an empty body. body_ views the fuzz input, which outlives each
// checkClient call.
class CannedReply final : public platform::HttpClient {
public:
    CannedReply(long status, std::string_view body) : status_(status), body_(body) {}
    platform::HttpResponse post(const platform::HttpRequest&, const platform::ChunkHandler&) override {
        platform::HttpResponse response;
        response.status = status_;
        response.bodyReceived = !body_.empty();
        response.body = std::string(body_);
        return response;
    }

private:
    long status_;
    std::string_view body_;
};

void checkClient(std::string_view body, const json& parsed, long status) {
    CannedReply http(status, body);
    platform::ChatCompletionsClient client(http);
    const auto result = client.send({"http://service.invalid", "key"}, "{}");
    // Exactly one of reply or error is set, for any status.
    FUZZ_CHECK(result.reply.has_value() != result.error.has_value());
    FUZZ_CHECK(result.httpStatus == status);
    if (status >= 400) {
        FUZZ_CHECK(result.bodyStart == body.substr(0, result.bodyStart.size()));
        // At 400 and above, bodyStart is the body's prefix, capped at 65536 bytes: a 100000-byte
        // body keeps 65536 and a 10-byte body keeps all 10.
        FUZZ_CHECK(result.bodyStart.size() == std::min<std::size_t>(body.size(), 64u << 10));
    } else {
        // Below 400 the service's own words come only with a refusal: JSON that holds an "error".
        FUZZ_CHECK(result.bodyStart.empty());
        FUZZ_CHECK(result.serviceMessage.has_value() == result.hasErrorKind(platform::ChatErrorKind::refused));
    }

    // The verdict is decided in order: empty body, then unparsable JSON, then a readable reply,
    // then anything else. It must come out the same at status 200 and at 400, so a readable body
    // at 400 still yields a reply.
    if (body.empty()) {
        FUZZ_CHECK(result.hasErrorKind(platform::ChatErrorKind::emptyReply));
    } else if (parsed.is_discarded()) {
        FUZZ_CHECK(result.hasErrorKind(platform::ChatErrorKind::notJson) && !result.error->description.empty());
    } else if (const auto text = platform::readChatReply(parsed)) {
        FUZZ_CHECK(result.reply && result.reply->content == text->content && result.reply->reasoning == text->reasoning);
        FUZZ_CHECK(result.reply->usage.has_value() == platform::readTokenUsage(parsed).has_value());
    } else {
        FUZZ_CHECK(result.hasErrorKind(platform::ChatErrorKind::unexpectedShape) ||
                   result.hasErrorKind(platform::ChatErrorKind::refused));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // Parsing without exceptions turns bad JSON into a discarded value, which both readers must
    // treat as having no message and no usage.
    const json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    checkReaders(parsed);
    checkClient(body, parsed, 200);
    checkClient(body, parsed, 400);
    return 0;
}

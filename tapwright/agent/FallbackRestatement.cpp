/*
 * Asks the fallback model, up to kAttempts times with the same two messages, to restate a reply
 * that no reader understood. Its answer is parsed with ActionParser::parseMultipleFromResponse.
 */
#include "tapwright/agent/FallbackRestatement.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Text.h"
#include "tapwright/agent/Prompts.h"
#include "tapwright/parsing/ActionParser.h"

namespace tapwright {

std::vector<ActionResult> FallbackRestatement::restate(std::string_view reply) {
    // When switched off, nothing is asked and no records come back.
    if (!enabled_) return {};
    nlohmann::json system = nlohmann::json::object();
    system["role"] = "system";
    system["content"] = std::string(kFallbackSystemPrompt);
    nlohmann::json user = nlohmann::json::object();
    user["role"] = "user";
    // Quoted as the parser read it: model text that is not UTF-8 must not reach the request.
    user["content"] = fallbackUserPrompt(platform::repairUtf8(reply));
    const nlohmann::json messages = nlohmann::json::array({std::move(system), std::move(user)});

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto result = model_.sendChatUsingFallback(messages);
        // An empty reply, or one that yields no records, uses up an attempt; errors are not
        // reported, and after the last attempt the result is empty.
        if (!result.reply || result.reply->content.empty()) continue;
        auto parsed = ActionParser::parseMultipleFromResponse(result.reply->content, result.reply->reasoning);
        if (!parsed.records.empty()) return std::move(parsed.records);
    }
    return {};
}

}  // namespace tapwright

#pragma once
#include <chrono>
#include <ostream>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/ChatCompletions.h"
#include "platform/Http.h"
#include "platform/OptionalMembers.h"
#include "tapwright/chat/ChatModel.h"
#include "tapwright/chat/ModelSettings.h"

namespace tapwright {

// The agent's chat-completions client: builds the request bodies of the main and the fallback
// model from its settings and tells the outcomes the way the agent reports them. The exchange
// itself is platform::ChatCompletionsClient's. Keeps a copy of the settings, borrows the HTTP
// client and the console. The main model's optional members ("enable_thinking", "stream_options")
// are sent until the service refuses one; the request then goes again without it (or with it false),
// the member stays so for the rest of the run, and the console is told once.
class ModelClient final : public ChatModel {
public:
    // stallTimeout is the longest time without progress; only tests pass a shorter one.
    // The console hears only of a member the service refused; none: nothing is said.
    ModelClient(ModelSettings settings, platform::HttpClient& http,
                std::chrono::milliseconds stallTimeout = std::chrono::seconds(60), std::ostream* console = nullptr);

    // What the console is told when the service refused an optional member:
    //   Model service: refuses the request member enable_thinking; it is left out from now on
    //   Model service: wants enable_thinking false; it is sent as false from now on
    static std::string memberNotice(const platform::OptionalMembers::Change& change);

    ChatResult sendChat(const nlohmann::json& messages, const StreamCallback& onPiece = {}) override;
    // Writes the image's Base64 straight into its place in the body: the same bytes as sendChat of
    // withInlineImage(messages, image), without the data URL ever being made on its own.
    ChatResult sendChatWithImage(const nlohmann::json& messages, const InlineImage& image,
                                 const StreamCallback& onPiece = {}) override;
    ChatResult sendChatUsingFallback(const nlohmann::json& messages) override;

private:
    // Request bodies exactly as sent: compact, non-ASCII kept as UTF-8, invalid UTF-8 replaced;
    // with an image, its data URL stands where its placeholder was.
    std::string mainBody(const nlohmann::json& messages, bool streamed, const InlineImage* image = nullptr) const;
    nlohmann::json mainBodyTree(const nlohmann::json& messages, bool streamed) const;
    ChatResult sendMain(const nlohmann::json& messages, const StreamCallback& onPiece, const InlineImage* image);
    std::string fallbackBody(const nlohmann::json& messages) const;

    ModelSettings settings_;
    platform::ChatCompletionsClient chat_;
    std::chrono::milliseconds stallTimeout_;
    std::ostream* console_;
    platform::OptionalMembers optional_{{"enable_thinking", "stream_options"}};
};

}  // namespace tapwright

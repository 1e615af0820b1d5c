#pragma once
#include <string_view>
#include <vector>

#include "tapwright/chat/ChatModel.h"
#include "tapwright/parsing/ActionResult.h"

namespace tapwright {

// Asks the text-only fallback model to restate a reply that no reader could turn into an action.
// Borrows the chat model; blocks while a request is in flight; prints nothing.
class FallbackRestatement {
public:
    static constexpr int kAttempts = 2;

    // Switched off (the fallbackEnabled setting), it makes no request at all.
    FallbackRestatement(ChatModel& model, bool enabled) : model_(model), enabled_(enabled) {}

    // Up to kAttempts requests, each with the same two messages; the first restatement the parser
    // reads gives the records. A restatement the parser cannot read is a failed attempt and is
    // never restated in turn, which bounds the nesting at one level. Empty when every attempt failed.
    std::vector<ActionResult> restate(std::string_view reply);

private:
    ChatModel& model_;
    bool enabled_;
};

}  // namespace tapwright

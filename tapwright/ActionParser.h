#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tapwright/ActionResult.h"

namespace tapwright {

class ChatClient;

// Where an unreadable reply is sent to be restated; without a client, or when not enabled
// (fallbackEnabled of the configuration), no request is made.
struct FallbackModel {
    ChatClient* client = nullptr;
    bool enabled = false;
};

namespace ActionParser {

// Turns one model reply into records, in the order they stand in the reply, each with actionType set.
std::vector<ActionResult> parseMultipleFromResponse(std::string_view reply,
                                                    const std::optional<std::string>& thinking,
                                                    const FallbackModel& fallback = {});

}  // namespace ActionParser
}  // namespace tapwright

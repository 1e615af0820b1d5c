#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "platform/Terminal.h"
#include "tapwright/ADBClient.h"
#include "tapwright/ActionResult.h"

namespace tapwright {

// Carries out one parsed action on the phone; asks the user on the terminal where needed.
class ActionExecutor {
public:
    ActionExecutor(ADBClient& adb, platform::LineReader& input, std::ostream& console);
    virtual ~ActionExecutor() = default;
    static ActionExecutor& shared();

    // True when the action was carried out (or needs nothing); lastMessage says why or holds the final message.
    virtual bool execute(const ActionResult& action, std::int64_t screenWidth, std::int64_t screenHeight);

    std::function<void(const std::string&)> recordHandler;
    std::optional<std::string> recordFile;
    std::string lastMessage;

    // ... private handlers
};

}  // namespace tapwright

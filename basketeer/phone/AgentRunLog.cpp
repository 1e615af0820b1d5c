#include "basketeer/phone/AgentRunLog.h"

namespace basketeer {

TaskResult AgentRunLog::execute(const std::string& instruction) {
    auto result = runner_.execute(instruction);
    runs_.push_back({instruction, result.traceFolder, result.tokens});
    return result;
}

std::optional<platform::TokenUsage> AgentRunLog::totalTokens() const {
    std::optional<platform::TokenUsage> total;
    for (const auto& run : runs_) platform::addTokens(total, run.tokens);
    return total;
}

}  // namespace basketeer

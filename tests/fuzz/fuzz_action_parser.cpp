// libFuzzer entry: any bytes as a model reply; after the first NUL byte, the rest is the
// reasoning text. The parser makes no request of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tapwright/parsing/ActionParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view reply = input;
    std::optional<std::string> thinking;
    if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
        reply = input.substr(0, nul);
        thinking = std::string(input.substr(nul + 1));
    }
    const auto [records, needsRestatement] = tapwright::ActionParser::parseMultipleFromResponse(reply, thinking);
    if (needsRestatement != records.empty()) __builtin_trap();
    for (const auto& record : records) {
        if (!record.actionType || record.isFinish != (*record.actionType == "finish")) __builtin_trap();
    }
    if (records.size() > tapwright::ActionParser::kMaxActionsPerReply) __builtin_trap();
    return 0;
}

// libFuzzer entry: any bytes as an analysis model's reply, cut down to its JSON object the way
// both analysis stages do it. Cutting is stable (the cut text cuts to itself), and an object the
// model wrote whole, bare, fenced or between sentences, is read back as written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "basketeer/analysis/ProductAnalyzer.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void checkReadBack(const nlohmann::json& object, const std::string& written) {
    // A fence inside a string cuts the block short; the stages have always read replies that way.
    if (written.find("```") != std::string::npos) return;
    const std::string replies[] = {
        written,
        "```json\n" + written + "\n```",
        "好的，筛选结果如下：\n```json\n" + written + "\n```\n希望对您有帮助。",
        "结果：\n```\n" + written + "\n```",
        "Here it is: " + written + " Done.",
    };
    for (const auto& reply : replies) {
        const auto read = basketeer::parseJsonObject(basketeer::extractJSON(reply));
        FUZZ_CHECK(read && *read == object);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);

    const std::string cut = basketeer::extractJSON(reply);
    FUZZ_CHECK(basketeer::extractJSON(cut) == cut);
    FUZZ_CHECK(cut.size() <= reply.size());

    const auto object = basketeer::parseJsonObject(cut);
    if (object) FUZZ_CHECK(object->is_object());
    const auto parsed = nlohmann::json::parse(cut, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(object.has_value() == (!parsed.is_discarded() && parsed.is_object()));

    if (const auto whole = basketeer::parseJsonObject(reply)) {
        checkReadBack(*whole, whole->dump());
        checkReadBack(*whole, whole->dump(2));
    }
    return 0;
}

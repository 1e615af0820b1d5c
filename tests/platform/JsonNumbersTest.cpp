/*
 * Checks that platform::integerMember gives a member's value only when it is a JSON integer that
 * fits in int64_t. It must give nullopt for floats (even 4.0), strings, null, missing keys,
 * unsigned values past INT64_MAX, and a value that is not an object.
 */
#include "platform/JsonNumbers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

TEST(JsonNumbers, IntegerMemberIsAWholeNumberThatFits) {
    const auto object = nlohmann::json::parse(R"({"steps": 4, "negative": -3, "float": 4.0, "text": "4",
        "huge": 18446744073709551615, "max": 9223372036854775807, "null": null})");
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {"steps", 4},           {"negative", -3},     {"float", std::nullopt}, {"text", std::nullopt},
        {"huge", std::nullopt},  // an unsigned past 64-bit signed is no count, not a negative one
        {"max", 9223372036854775807}, {"null", std::nullopt}, {"missing", std::nullopt},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(platform::integerMember(object, key), expected) << key;
    EXPECT_EQ(platform::integerMember(nlohmann::json::array({1}), "steps"), std::nullopt) << "not an object";
}

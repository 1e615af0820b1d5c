#pragma once
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// A JSON number with an integral value that fits in 64 bits: 500 and 500.0 count; 500.5, 2^63,
// strings and true do not. Models write coordinates, ranks and counts either way.
std::optional<std::int64_t> integralValue(const nlohmann::json& value);

// The member `key` of `object` when it is a JSON integer (not a float) that fits in 64 bits;
// none when `object` is no object, has no such member or holds anything else there.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key);

// A JSON integer (not a float), an unsigned one above the 64-bit range clamped to the maximum.
// For counts that a program reports as given, where a fractional number means "no count".
std::optional<std::int64_t> clampedIntegerValue(const nlohmann::json& value);

}  // namespace platform

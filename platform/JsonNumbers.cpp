/*
 * Turns nlohmann JSON numbers into optional signed 64-bit integers under three policies: any
 * integral value, integers only, and integers with unsigned overflow clamped. Each checks the
 * stored kind first, because an unsigned value above the signed maximum would otherwise wrap.
 */
#include "platform/JsonNumbers.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace platform {

namespace {
// The signed maximum as unsigned bounds unsigned values: 9223372036854775807 passes,
// 9223372036854775808 does not.
constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::optional<std::int64_t> integralValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > kMax) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // is_number_integer also holds for unsigned numbers, so those above kMax are refused here
    // rather than read back negative.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > kMax) return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<std::int64_t> clampedIntegerValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // An unsigned 18446744073709551615, say, reads as 9223372036854775807.
        return static_cast<std::int64_t>(n > kMax ? kMax : n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace platform

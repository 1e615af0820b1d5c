#include "platform/Base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both characters of every 12-bit group, so that three bytes take two look-ups instead of four.
constexpr std::array<char, 2 * 4096> makePairTable() {
    std::array<char, 2 * 4096> table{};
    for (std::size_t v = 0; v < 4096; ++v) {
        table[2 * v] = kAlphabet[v >> 6];
        table[2 * v + 1] = kAlphabet[v & 63];
    }
    return table;
}
constexpr auto kPairs = makePairTable();

}  // namespace

char* writeBase64(char* out, std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 3 * 3;
    std::size_t i = 0;
    // Six bytes at a time from one 8-byte read; its last two bytes are left for the next round,
    // and the read stays inside the input.
    for (; i + 8 <= bytes.size(); i += 6) {
        std::uint64_t v;
        std::memcpy(&v, in + i, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        v >>= 16;  // the six bytes, first one highest
        std::memcpy(out, &kPairs[2 * ((v >> 36) & 4095)], 2);
        std::memcpy(out + 2, &kPairs[2 * ((v >> 24) & 4095)], 2);
        std::memcpy(out + 4, &kPairs[2 * ((v >> 12) & 4095)], 2);
        std::memcpy(out + 6, &kPairs[2 * (v & 4095)], 2);
        out += 8;
    }
    for (; i < whole; i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(out, &kPairs[2 * (v >> 12)], 2);
        std::memcpy(out + 2, &kPairs[2 * (v & 4095)], 2);
        out += 4;
    }
    const std::size_t rest = bytes.size() - whole;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{in[whole]} << 16;
        if (rest == 2) v |= std::uint32_t{in[whole + 1]} << 8;
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

void appendBase64(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64Length(bytes.size()));
    writeBase64(out.data() + start, bytes);
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

}  // namespace platform

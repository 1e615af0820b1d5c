/*
 * Checks the platform base64 encoder against fixed vectors and against a plain reference encoder
 * written here, including the length base64Length predicts and that appendBase64 keeps the text
 * already in its output string.
 */
#include "platform/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The textbook encoder, one character at a time, as the reference.
std::string referenceBase64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Each group of three bytes becomes 24 bits. For "f" alone, v is 0x660000: the top six
        // bits are 25, giving 'Z', the next six are 32, giving 'g', and both missing bytes turn
        // into '=', so the result is "Zg==", as KnownVectors expects.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

TEST(Base64, KnownVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::base64Encode(bytes), text);
        EXPECT_EQ(platform::base64Length(bytes.size()), text.size());
    }
}

TEST(Base64, MatchesTheReferenceAndAppendsAfterExistingText) {
    // A fixed seed makes any failing size repeat the same bytes on every run.
    std::mt19937 random(7);
    // Sizes 1 to 6 cover each remainder modulo 3 twice, and 4095 to 4097 lie on either side of a
    // power of two.
    for (std::size_t size : {1u, 2u, 3u, 4u, 5u, 6u, 100u, 4095u, 4096u, 4097u, 65536u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        EXPECT_EQ(platform::base64Encode(bytes), referenceBase64(bytes));
        // A prefix is already in place, so the check fails if appendBase64 overwrites or reorders
        // what was there.
        std::string out = "data:";
        platform::appendBase64(out, bytes);
        EXPECT_EQ(out, "data:" + referenceBase64(bytes));
    }
}

}  // namespace

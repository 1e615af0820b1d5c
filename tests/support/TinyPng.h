/*
 * Builds a valid one-colour PNG in memory. Each row of RGB pixels gets a leading filter byte, the
 * rows are wrapped in a zlib stream of stored deflate blocks ending in an Adler-32 checksum, and
 * the result is written as IHDR, IDAT and IEND chunks, each followed by a CRC-32. tinyPng calls
 * putChunk, which uses putBigEndian and pngCrc.
 */
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

// A valid PNG of one colour, for tests that need an image a browser can really decode. The pixel
// data goes into stored (uncompressed) deflate blocks, so no zlib is needed.
namespace testsupport {

inline std::uint32_t pngCrc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // This is a bitwise CRC-32 with the reflected polynomial. 0u - (crc & 1) is all ones when
        // the low bit is set and zero otherwise, so the polynomial is applied only in that case,
        // without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void putBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

inline void putChunk(std::string& out, const char* type, const std::string& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The chunk CRC covers the type and the data but not the length in front of them.
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    putBigEndian(out, pngCrc(typed));
}

inline std::string tinyPng(std::uint32_t width, std::uint32_t height, std::array<unsigned char, 3> rgb) {
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        for (std::uint32_t x = 0; x < width; ++x) raw.append(reinterpret_cast<const char*>(rgb.data()), 3);
    }
    std::string zlib = "\x78\x01";
    // at == 0 forces one block even when there is no raw data, so the stream stays complete. A
    // stored block holds at most 65535 bytes, so larger images get several blocks.
    for (std::size_t at = 0; at == 0 || at < raw.size(); at += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + length >= raw.size();
        // The first byte of a block header is 1 on the final block and 0 on the others. It is
        // followed by the block length, little-endian, and its one's complement.
        zlib += static_cast<char>(last ? 1 : 0);
        zlib += static_cast<char>(length & 0xFF);
        zlib += static_cast<char>(length >> 8);
        zlib += static_cast<char>(~length & 0xFF);
        zlib += static_cast<char>((~length >> 8) & 0xFF);
        zlib.append(raw, at, length);
    }
    // Adler-32 over the uncompressed bytes, modulo 65521, appended big-endian as the zlib trailer.
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBigEndian(zlib, (b << 16) | a);

    std::string header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter variants, no interlace

    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlib);
    putChunk(png, "IEND", "");
    return png;
}

}  // namespace testsupport

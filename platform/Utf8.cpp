/*
 * Decodes strict UTF-8 one character at a time. decodeUtf8At is the one decoder: validation,
 * repair and boundary finding each walk the text with it, moving on by its length, which is 1 for
 * any invalid byte.
 */
#include "platform/Utf8.h"

namespace platform {

Utf8Char decodeUtf8At(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length;
    char32_t cp;
    char32_t minimum;
    // Leads 0xC0 and 0xC1 could only begin overlong two-byte forms, and leads from 0xF5 up would
    // pass U+10FFFF, so both fall to the invalid case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return {};
    }
    // A character cut short by the end of the text is invalid, with length 1.
    if (pos + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms and surrogates: E0 80 80 decodes to 0, below 0x800, and ED A0 80
    // decodes to 0xD800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length, true};
}

std::string repairUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string repaired;
    repaired.reserve(text.size() + 16);
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decodeUtf8At(text, pos);
        if (c.valid) repaired.append(text.substr(pos, c.length));
        else repaired.append("\xEF\xBF\xBD");
        // An invalid character has length 1, so each bad byte gets its own U+FFFD: a truncated E2
        // 82 becomes two of them.
        pos += c.length;
    }
    return repaired;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char d = decodeUtf8At(text, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::size_t characterBoundaryBefore(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    std::size_t cut = at;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // A cut that backs up to 0 would not move on, so the cut falls after the first character
    // instead: for C3 A9 with `at` 1, the result is 2.
    return cut > 0 ? cut : decodeUtf8At(text, 0).length;
}

}  // namespace platform

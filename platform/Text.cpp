#include "platform/Text.h"

#include "platform/Regex.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace platform {

namespace {

bool isHorizontalSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Reads only the white space at the two ends. The result is the one a full decoding from the start
// would give: every byte that is not a continuation byte starts a character there (a valid
// character never takes such a byte as its continuation), so the last character is the one decoded
// from the nearest such byte before the end, when it reaches exactly the end; any other trailing
// byte is an invalid one on its own.
template <typename Predicate>
std::string trimWhere(std::string_view text, Predicate isSpace) {
    std::size_t first = 0;
    while (first < text.size()) {
        const Utf8Char d = decodeUtf8At(text, first);
        if (!(d.valid && isSpace(d.codePoint))) break;
        first += d.length;
    }
    std::size_t last = text.size();  // one past the last byte that is kept
    while (last > first) {
        std::size_t start = last - 1;
        while (start > first && last - start < 4 && isContinuationByte(text[start])) --start;
        const Utf8Char d = decodeUtf8At(text, start);
        if (!d.valid || start + d.length != last || !isSpace(d.codePoint)) break;
        last = start;
    }
    return std::string(text.substr(first, last - first));
}

}  // namespace

bool isUnicodeWhiteSpace(char32_t c) {
    return isHorizontalSpace(c) || isLineBreak(c);
}

std::string trim(std::string_view text) {
    return trimWhere(text, isUnicodeWhiteSpace);
}

std::string trimHorizontal(std::string_view text) {
    return trimWhere(text, isHorizontalSpace);
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char d = decodeUtf8At(text, pos);
        if (d.valid && isLineBreak(d.codePoint)) {
            lines.emplace_back(text.substr(start, pos - start));
            start = pos + d.length;
        }
        pos += d.length;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

std::size_t lineBreakLengthAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const Utf8Char d = decodeUtf8At(text, pos);
    return d.valid && isLineBreak(d.codePoint) ? d.length : 0;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    if (separator.empty()) return {std::string(text)};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (auto found = text.find(separator); found != std::string_view::npos; found = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string joinNonEmpty(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == kMin) return std::nullopt;
    return -value;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        out.append(text.substr(start, found - start));
        out.append(to);
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Invalid UTF-8 bytes count one each (the regex engine reads each as a control character).
std::size_t graphemeCount(std::string_view text) {
    static const Regex cluster(R"(\X)");
    return cluster.count(text);
}

}  // namespace platform

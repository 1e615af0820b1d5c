/*
 * Turns the message and body that a failed service request left behind into one printable console
 * line, and hides credentials in URLs and text. printableExcerpt does the cleaning and cutting;
 * serviceFailureDetail prefers the service's message and otherwise takes the body, while HTML
 * bodies are left to pageTitle.
 */
#include "platform/ServiceFailure.h"

#include <algorithm>

#include "platform/Text.h"

namespace platform {

namespace {

constexpr std::size_t kBodyCharacters = 200;
// A service's own message is usually one sentence; the cap only guards against a runaway one.
constexpr std::size_t kMessageCharacters = 500;

// Covers the C0 controls, DEL and the C1 range 0x80–0x9F.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::string printableExcerpt(std::string_view text, std::size_t maxCharacters) {
    std::string out;
    std::size_t characters = 0;
    bool spacePending = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decodeUtf8At(text, pos);
        const std::string_view bytes = text.substr(pos, c.length);
        pos += c.length;
        if (!c.valid) continue;
        // Line breaks and tabs count as white space here, so that the words they separate stay apart.
        if (isUnicodeWhiteSpace(c.codePoint)) {
            // A pending space is only set once something has been written and is only emitted
            // before a following character, so white space at either end never appears in the
            // output.
            spacePending = !out.empty();
            continue;
        }
        if (isControl(c.codePoint)) continue;
        // A pending space counts as one character: with maxCharacters 3, "ab cd" keeps "ab", then
        // c would need 2 more, giving 4 > 3, so the result is "ab…". The ellipsis itself is not
        // counted.
        if (characters + (spacePending ? 2 : 1) > maxCharacters) {
            out += "…";
            break;
        }
        if (spacePending) {
            out += ' ';
            ++characters;
            spacePending = false;
        }
        out.append(bytes);
        ++characters;
    }
    return out;
}

std::string serviceFailureDetail(const std::optional<std::string>& serviceMessage, std::string_view bodyStart) {
    if (serviceMessage) {
        auto message = printableExcerpt(*serviceMessage, kMessageCharacters);
        if (!message.empty()) return message;
    }
    // A web page's markup says nothing to the user; its title is the caller's to show.
    if (looksLikeHtml(bodyStart)) return {};
    return printableExcerpt(bodyStart, kBodyCharacters);
}

bool looksLikeHtml(std::string_view body) {
    const auto start = body.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && body[start] == '<';
}

std::optional<std::string> pageTitle(std::string_view body, long status) {
    if (!looksLikeHtml(body)) return std::nullopt;
    const std::string lower = toLowerAscii(body);
    // Offsets found in the lowercased copy are used on body, so lowering must keep every byte at
    // its offset; "<title" also matches a tag with attributes, because the text starts after the
    // next ">".
    const auto open = lower.find("<title");
    if (open == std::string::npos) return std::nullopt;
    const auto textStart = lower.find('>', open);
    if (textStart == std::string::npos) return std::nullopt;
    const auto textEnd = lower.find("</title", textStart);
    if (textEnd == std::string::npos) return std::nullopt;
    std::string title = printableExcerpt(body.substr(textStart + 1, textEnd - textStart - 1), kBodyCharacters);
    // Only the number followed by a space is stripped, so a title of just "502" stays and is
    // returned unchanged.
    if (const auto number = std::to_string(status) + " "; title.starts_with(number)) title.erase(0, number.size());
    if (title.empty()) return std::nullopt;
    return title;
}

std::string urlForDisplay(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::string(url);
    const auto authorityStart = schemeEnd + 3;
    const auto authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
    const auto at = url.substr(authorityStart, authorityEnd - authorityStart).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authorityStart)) + std::string(url.substr(authorityStart + at + 1));
}

std::string withoutSecret(std::string_view text, std::string_view secret) {
    // An empty secret would match at every position, so the text is returned as it is.
    if (secret.empty()) return std::string(text);
    return replaceAll(text, secret, "***");
}

}  // namespace platform

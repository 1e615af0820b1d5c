#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Turning what a failed request to a service left behind (platform/ChatCompletions.h keeps the
// service's message and the start of its body) into text fit for one console line. A service's
// words are untrusted: they may hold terminal escapes, line breaks, or the key they refused.

// The text made printable on one line: control characters removed, every run of white space and
// line breaks one space, invalid UTF-8 dropped, both ends trimmed; then cut after maxCharacters
// characters (never inside one), with "…" marking the cut.
std::string printableExcerpt(std::string_view text, std::size_t maxCharacters);

// What the service said: its own message when the error body had one (error.message or message),
// otherwise the first 200 characters of the body; both made printable. Empty when it said nothing.
std::string serviceFailureDetail(const std::optional<std::string>& serviceMessage, std::string_view bodyStart);

// The title of a web page (a gateway's or web server's error page), made printable, with the status
// number it usually begins with left out ("413 Request Entity Too Large" for status 413 gives
// "Request Entity Too Large"). None when the body is no HTML page or has no title.
std::optional<std::string> pageTitle(std::string_view body, long status);

// Whether the body is a web page rather than a JSON error: its first non-blank character is "<".
bool looksLikeHtml(std::string_view body);

// The URL as it may be shown: a user name and password in it are left out.
std::string urlForDisplay(std::string_view url);

// The text with every occurrence of the secret replaced by "***" (nothing changes for an empty one).
std::string withoutSecret(std::string_view text, std::string_view secret);

}  // namespace platform

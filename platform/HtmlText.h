#pragma once
#include <string>
#include <string_view>

namespace platform {

// Text for HTML content and attribute values: & < > " ' replaced, so that text from a model or a
// web page stays text.
std::string escapeHTML(std::string_view text);

// Percent-encodes every byte but the unreserved characters and '/', for links to local folders and
// files (a relative path such as "../traces/20261212-204640-12345/index.html").
std::string escapeURLPath(std::string_view path);

// A long text's headline: its first line, cut after its first sentence (。！？ or . ! ? followed by
// a space; a leading list number such as "1." ends none) and after at most maxCharacters characters, with "…" where it was cut short. Invalid
// UTF-8 is repaired.
std::string headline(std::string_view text, std::size_t maxCharacters);

// A link from a page in `fromDirectory` to `target` (both absolute paths): relative, URL-escaped;
// a file:// URL when they share no root.
std::string relativeLink(std::string_view target, std::string_view fromDirectory);

// The start of a self-contained page, up to and including <body>: UTF-8, a phone-sized viewport,
// the escaped title, and one style sheet made of the rules every page shares (light and dark
// colours, system fonts, text that wraps instead of widening the page) followed by the page's own.
// lang may be empty.
std::string htmlPageStart(std::string_view lang, std::string_view title, std::string_view pageStyle);

}  // namespace platform

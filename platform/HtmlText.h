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

}  // namespace platform

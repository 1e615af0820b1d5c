/*
 * Makes text safe and readable in HTML pages: it escapes content and URL paths, cuts a headline
 * from a longer text, builds a relative link between local files, and writes a page's opening with
 * a shared style sheet. headline walks the repaired UTF-8 one code point at a time using the
 * Text.h helpers; relativeLink passes its result through escapeURLPath.
 */
#include "platform/HtmlText.h"

#include <filesystem>

#include "platform/Text.h"

namespace platform {

std::string escapeHTML(std::string_view text) {
    std::string out;
    // The reserve covers only the unescaped size; each escaped character makes the result longer.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string escapeURLPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reading each byte as unsigned keeps c >> 4 within 0..15 for bytes above 127, so byte 0xE2
    // becomes "%E2" rather than a negative index.
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string headline(std::string_view text, std::size_t maxCharacters) {
    const std::string repaired = repairUtf8(trim(text));
    const std::string_view all = repaired;
    // end counts bytes and characters counts code points; maxCharacters is compared against code
    // points.
    std::size_t end = 0;
    std::size_t characters = 0;
    bool complete = false;  // the first sentence or line ended before the limit
    bool listNumber = true;  // only digits so far: "1." numbers a list, it ends no sentence
    while (end < all.size() && !complete) {
        if (lineBreakLengthAt(all, end) != 0) {
            complete = true;
            break;
        }
        // This check comes after the line-break check, so "abc\n" with a limit of 3 stops at the
        // break as complete and gets no ellipsis.
        if (characters == maxCharacters) break;
        const auto c = decodeUtf8At(all, end);
        end += c.length;
        ++characters;
        const bool wideStop = c.codePoint == U'。' || c.codePoint == U'！' || c.codePoint == U'？';
        // The following space is required, so "3.5" or "x.y" does not end a sentence.
        const bool narrowStop = (c.codePoint == '.' || c.codePoint == '!' || c.codePoint == '?') &&
                                (end == all.size() || all[end] == ' ');
        // listNumber still describes only the characters before this one, so in "12. Buy" the dot
        // is numbered and does not stop, while a lone leading "." does stop.
        const bool numbered = listNumber && characters > 1 && c.codePoint == '.';
        if ((wideStop || narrowStop) && !numbered) complete = true;
        listNumber = listNumber && c.codePoint >= '0' && c.codePoint <= '9';
    }
    std::string out(all.substr(0, end));
    // The ellipsis marks only a cut made by the limit, never the end of a sentence or line.
    if (!complete && end < all.size()) out += "…";
    return out;
}

std::string relativeLink(std::string_view target, std::string_view fromDirectory) {
    namespace fs = std::filesystem;
    const fs::path to = fs::path(target).lexically_normal();
    const fs::path relative = to.lexically_relative(fs::path(fromDirectory).lexically_normal());
    if (!relative.empty()) return escapeURLPath(relative.generic_string());
    return "file://" + escapeURLPath(to.generic_string());
}

namespace {

constexpr std::string_view kSharedStyle = R"(:root{color-scheme:light dark;--line:#8886;--muted:#888;--bad:#d93036;--good:#2e8b57}
*{box-sizing:border-box}
body{margin:0 auto;padding:12px;font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans CJK SC","PingFang SC",sans-serif;overflow-wrap:anywhere}
header{border-bottom:1px solid var(--line);padding-bottom:10px}
h1{font-size:1.25rem;margin:.3em 0}
h2{font-size:1.05rem;margin:0 0 .3em}
a{color:inherit}
pre{white-space:pre-wrap;margin:.2em 0;font:inherit}
.meta{color:var(--muted);font-size:.9em}
summary{cursor:pointer;color:var(--muted)}
.nowrap{white-space:nowrap}
)";

}  // namespace

std::string htmlPageStart(std::string_view lang, std::string_view title, std::string_view pageStyle) {
    std::string out = "<!DOCTYPE html>\n<html";
    if (!lang.empty()) out += " lang=\"" + escapeHTML(lang) + "\"";
    out += ">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    out += escapeHTML(title);
    out += "</title>\n<style>\n";
    out += kSharedStyle;
    // The page's own rules come after the shared ones, so at equal specificity they win.
    out += pageStyle;
    out += "</style>\n</head>\n<body>\n";
    return out;
}

}  // namespace platform

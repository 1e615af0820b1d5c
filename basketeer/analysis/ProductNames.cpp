/*
 * Turns product names into one comparable form and picks the product whose name best matches a
 * given one. normalizeProductName trims trailing ellipses, maps full-width punctuation and curly
 * quotes to ASCII, and drops white space. findProductBySubstring runs both the wanted name and
 * each product's name through that same function, so those differences never block a match.
 */
#include "basketeer/analysis/ProductNames.h"

#include <algorithm>
#include <utility>

#include "platform/Text.h"

namespace basketeer {

namespace {

// Applied in this order; the curly quotes and full-width punctuation models like to substitute.
constexpr std::pair<std::string_view, std::string_view> kNameNormalisation[] = {
    {"（", "("}, {"）", ")"}, {"【", "["}, {"】", "]"}, {"‘", "'"}, {"’", "'"}, {"“", "\""}, {"”", "\""},
    {"，", ","}, {"。", "."}, {"：", ":"}, {"；", ";"}, {"！", "!"}, {"？", "?"}, {"＊", "*"}, {"＋", "+"},
};

}  // namespace

std::string normalizeProductName(std::string_view name) {
    std::string_view rest = name;
    // Repeats until no ellipsis is left, so a mixed tail such as "Milk……..." trims to "Milk".
    for (;;) {
        if (rest.ends_with("...")) {
            rest.remove_suffix(3);
        } else if (rest.ends_with("…")) {
            rest.remove_suffix(std::string_view("…").size());
        } else {
            break;
        }
    }
    std::string text(rest);
    // Pairs are applied over the whole text in table order.
    for (const auto& [from, to] : kNameNormalisation) text = platform::replaceAll(text, from, to);

    // A byte that does not decode is kept as it is (U+FFFD is not white space).
    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto character = platform::decodeUtf8At(text, pos);
        // Stepping by the decoded length keeps or drops each multi-byte character whole.
        if (!platform::isUnicodeWhiteSpace(character.codePoint)) result.append(text, pos, character.length);
        pos += character.length;
    }
    return result;
}

std::optional<Product> findProductBySubstring(std::string_view name, const std::vector<Product>& products) {
    const std::string wanted = normalizeProductName(name);
    // An empty wanted name would be contained in every candidate, so it matches nothing.
    if (wanted.empty() || products.empty()) return std::nullopt;
    const Product* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& product : products) {
        const std::string candidate = normalizeProductName(product.name);
        if (candidate.empty()) continue;
        if (!platform::contains(wanted, candidate) && !platform::contains(candidate, wanted)) continue;
        // The shorter name lies inside the longer, so its grapheme count is the overlap: "牛奶"
        // against "纯牛奶250ml" gives 2.
        const std::size_t length = std::min(platform::graphemeCount(wanted), platform::graphemeCount(candidate));
        // Strict comparison keeps the earlier product on a tie.
        if (length > bestLength) {
            best = &product;
            bestLength = length;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace basketeer

/*
 * Table-driven checks of two product-name helpers. normalizeProductName is expected to strip every
 * kind of white space, map full-width punctuation to ASCII and drop a trailing run of three or
 * more dots or ellipsis characters. findProductBySubstring is expected to compare normalised
 * names, take a candidate when either name contains the other, and rank matches by the contained
 * text's length in user-perceived characters, with ties going to the earlier candidate. Each row
 * runs under SCOPED_TRACE with its label, so a failure names the row.
 */
#include "basketeer/analysis/ProductNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace basketeer {
namespace {

// Only the name is set and every other Product field keeps its default, so a match can depend on
// nothing but the name.
Product candidate(std::string name) {
    Product product;
    product.name = std::move(name);
    return product;
}

// The "before trailing space" row shows that the ellipsis trim looks at the raw end of the text:
// in "牛奶… " a space follows the ellipsis, so the ellipsis survives. The space is removed only
// afterwards. The "invalid bytes" and "overlong" rows require bytes that do not decode as strict
// UTF-8 to be copied through unchanged rather than dropped or replaced.
TEST(ProductNamesNormalize, Table) {
    struct Case {
        const char* label;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"spaces", "MM 有机纯牛奶 1L*12", "MM有机纯牛奶1L*12"},
        {"full-width brackets", "MM有机纯牛奶（1L）", "MM有机纯牛奶(1L)"},
        {"three full stops", "MM有机纯牛奶...", "MM有机纯牛奶"},
        {"ellipsis character", "MM有机纯牛奶…", "MM有机纯牛奶"},
        {"ellipses repeated and mixed", "牛奶…......…", "牛奶"},
        {"two full stops stay", "牛奶..", "牛奶.."},
        {"ellipsis before trailing space stays", "牛奶… ", "牛奶…"},
        {"every pair", "（）【】‘’“”，。：；！？＊＋", "()[]''\"\",.:;!?*+"},
        {"all kinds of white space",
         std::string("a\tb\nc\vd\fe\rf g\u00a0h\u3000i\u2028j\u2029k") + "\xc2\x85" + "l\u2003m", "abcdefghijklm"},
        {"no case folding", "Member's Mark ABC", "Member'sMarkABC"},
        {"ideographic full stop inside", "牛奶。低脂", "牛奶.低脂"},
        {"invalid bytes kept", "a\xff b", "a\xff" "b"},
        // Strict decoding: an overlong form of a space is no space, its bytes stay.
        {"overlong space kept", "a\xc0\xa0" "b", "a\xc0\xa0" "b"},
        {"empty", "", ""},
    };
    // Every row is checked even after a failure, because EXPECT_EQ does not stop the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(normalizeProductName(c.input), c.expected);
    }
}

// Worked scoring from the rows: for "MM有机纯牛奶礼盒", the candidates 牛奶 and MM each score 2 and 有机纯牛奶
// scores 5, so 有机纯牛奶 wins. An empty or all-space candidate normalises to nothing and is never
// chosen, and neither is any candidate when the query normalises to nothing.
TEST(ProductNamesSubstring, Table) {
    struct Case {
        const char* label;
        std::string name;
        std::vector<std::string> candidates;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"contained in both, tie goes to the earlier", "有机纯牛奶", {"MM有机纯牛奶", "有机纯牛奶礼盒装"}, "MM有机纯牛奶"},
        {"longer overlap wins", "MM有机纯牛奶礼盒", {"牛奶", "有机纯牛奶", "MM"}, "有机纯牛奶"},
        {"given name shorter than candidate", "纯牛奶", {"酸奶", "MM 有机纯牛奶 1L"}, "MM 有机纯牛奶 1L"},
        {"compared after normalisation", "MM 有机纯牛奶（1L）…", {"酸奶", "有机纯牛奶(1L)"}, "有机纯牛奶(1L)"},
        // Counted in user-perceived characters: 牛奶 is 2 (6 bytes), abc is 3.
        {"characters, not bytes", "牛奶abc", {"牛奶", "abc"}, "abc"},
        // e + combining acute twice is 2 characters (4 scalars); xyz is 3.
        {"characters, not scalars", "e\u0301e\u0301xyz", {"e\u0301e\u0301", "xyz"}, "xyz"},
        {"case-sensitive", "mm牛奶", {"MM牛奶"}, std::nullopt},
        {"empty candidate names are skipped", "牛奶", {"", " ", "牛奶饮品"}, "牛奶饮品"},
        {"no overlap", "橙汁", {"MM有机纯牛奶", "酸奶"}, std::nullopt},
        {"empty name", " … ", {"牛奶"}, std::nullopt},
        {"no candidates", "牛奶", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Product> products;
        // Products are built in table order, because the tie rule depends on position.
        for (const auto& name : c.candidates) products.push_back(candidate(name));
        const auto found = findProductBySubstring(c.name, products);
        // ASSERT_EQ ends the whole test at the first row whose presence differs, so the
        // dereferences below never meet an empty optional.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->name, *c.expected);
        }
    }
}

}  // namespace
}  // namespace basketeer

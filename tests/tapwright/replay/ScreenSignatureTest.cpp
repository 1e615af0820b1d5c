/*
 * Tests checkScreen, which compares a saved signature with the current one around an optional
 * target point and reports whether the layout matches and whether the content is the same. Also
 * tests loading signatures from JSON and PNG. Signatures are built by hand: one surface letter per
 * cell plus kDetailSamples detail bytes per cell, both stored row by row.
 */
#include "tapwright/replay/ScreenSignature.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using tapwright::checkScreen;
using tapwright::Point;
using tapwright::ScreenSignature;

// A 10 x 20 cell screen of 100 x 250 pixels (the status bar, 10 pixels, is row 0): white cells with
// a flat detail, changed cell by cell by the cases.
ScreenSignature screen() {
    ScreenSignature s;
    s.width = 100;
    s.height = 250;
    s.columns = 10;
    s.rows = 20;
    s.surfaces.assign(200, 'w');
    s.detail.assign(200 * ScreenSignature::kDetailSamples, static_cast<char>(250));
    return s;
}

void setCell(ScreenSignature& s, int column, int row, char surface, unsigned char detail) {
    // Row-major index: cell (5, 10) on the 10-column grid is 10 * 10 + 5 = 105.
    const std::size_t cell = static_cast<std::size_t>(row) * s.columns + static_cast<std::size_t>(column);
    s.surfaces[cell] = surface;
    for (std::size_t i = 0; i < ScreenSignature::kDetailSamples; ++i)
        s.detail[cell * ScreenSignature::kDetailSamples + i] = static_cast<char>(detail);
}

TEST(ScreenSignatureTest, TellsALayoutChangeFromNewContent) {
    // The target, on the grid, is the middle of cell (5, 10).
    const Point target{550, 525};
    struct Case {
        const char* name;
        void (*change)(ScreenSignature&);
        bool matches;
        bool sameContent;
    };
    // Other text far away only changes content; the same change at the target breaks the match. A
    // 5 by 5 block of 'm' around the target breaks the layout. Row 0, the status bar, is ignored
    // entirely. A shade over rows 14 to 19 breaks the match even though it is away from the
    // target.
    const Case cases[] = {
        {"the same screen", [](ScreenSignature&) {}, true, true},
        {"other text far from the target", [](ScreenSignature& s) { setCell(s, 1, 18, 'w', 120); }, true, false},
        {"other text at the target", [](ScreenSignature& s) { setCell(s, 5, 10, 'w', 120); }, false, false},
        {"a picture where the page was",
         [](ScreenSignature& s) {
             for (int column = 3; column <= 7; ++column)
                 for (int row = 8; row <= 12; ++row) setCell(s, column, row, 'm', 90);
         },
         false, false},
        {"the status bar alone", [](ScreenSignature& s) { setCell(s, 0, 0, 'k', 10); }, true, true},
        {"a shade over the screen",
         [](ScreenSignature& s) {
             for (int row = 14; row < 20; ++row)
                 for (int column = 0; column < 10; ++column) setCell(s, column, row, 'm', 115);
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto now = screen();
        c.change(now);
        const auto check = checkScreen(screen(), now, target);
        EXPECT_EQ(check.matches(), c.matches);
        EXPECT_EQ(check.sameContent(), c.sameContent);
    }
}

TEST(ScreenSignatureTest, PicturesAtTheTargetAreContentNotLayout) {
    auto recorded = screen();
    auto now = screen();
    for (int column = 3; column <= 7; ++column) {
        for (int row = 8; row <= 12; ++row) {
            setCell(recorded, column, row, 'm', 90);
            setCell(now, column, row, 'm', 160);  // another product's picture
        }
    }
    // Both screens have 'm' over the same block and differ only in detail. The layout still
    // matches, the content differs, and the test expects a target score of 0.0.
    const auto check = checkScreen(recorded, now, Point{550, 525});
    EXPECT_TRUE(check.matches());
    EXPECT_FALSE(check.sameContent());
    EXPECT_EQ(check.target, 0.0);
}

TEST(ScreenSignatureTest, ScreensOfAnotherSizeNeverMatch) {
    auto other = screen();
    other.height = 260;
    // Heights of 250 and 260 differ, and no target is given; the size check alone refuses the
    // match.
    EXPECT_FALSE(checkScreen(screen(), other, std::nullopt).matches());
}

TEST(ScreenSignatureTest, JsonRoundTripAndInconsistentSizesRefused) {
    auto s = screen();
    setCell(s, 2, 3, 'k', 7);
    const auto back = ScreenSignature::fromJson(s.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->surfaces, s.surfaces);
    EXPECT_EQ(back->detail, s.detail);
    auto json = s.toJson();
    // 21 rows on 10 columns would need 210 cells, but 200 are stored, so fromJson refuses the
    // signature.
    json["rows"] = 21;
    EXPECT_FALSE(ScreenSignature::fromJson(json));
    json = s.toJson();
    // A detail string that cannot be decoded is refused too.
    json["detail"] = "zz";
    EXPECT_FALSE(ScreenSignature::fromJson(json));
}

TEST(ScreenSignatureTest, NotAPictureHasNoSignature) {
    // Input that is not a PNG gives no signature, which is the nullopt screen the Replayer tests
    // pass.
    EXPECT_FALSE(ScreenSignature::fromPng("not a png"));
}

}  // namespace

#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tapwright/parsing/ActionResult.h"

namespace tapwright {

// What the replay's screen check keeps of a screenshot: the screen cut into square cells (27 across)
// and, for each cell,
//   - its surface: the class of its middle brightness, 'w' white (page, cards), 'g' light grey
//     (bars, boxes, tab strips), 'm' mid-tone (pictures, buttons), 'k' dark (image viewer, video,
//     status bar). Text on a page does not change it (glyphs cover far less than half a cell), nor
//     does one product picture in place of another; a pop-up's shade, a video where a picture was
//     or a bar that moved does.
//   - its detail: the mean brightness of 4 x 4 blocks, which does tell one text from another.
struct ScreenSignature {
    std::uint32_t width = 0;  // of the phone's picture, in pixels
    std::uint32_t height = 0;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::string surfaces;  // columns * rows letters, row after row
    std::string detail;    // kDetailSamples bytes a cell, in the same order

    static constexpr std::uint32_t kColumns = 27;
    static constexpr std::uint32_t kDetailSide = 4;
    static constexpr std::uint32_t kDetailSamples = kDetailSide * kDetailSide;

    // None when the bytes do not decode as a PNG.
    static std::optional<ScreenSignature> fromPng(std::string_view png);
    nlohmann::json toJson() const;
    // None unless the value is a signature as toJson writes it, consistent in its sizes.
    static std::optional<ScreenSignature> fromJson(const nlohmann::json& value);
};

// How a screen compares with the one recorded before the same step. The status bar (the top
// twenty-fifth of the screen: clock, notifications) is left out of every figure.
struct ScreenCheck {
    // Share of cells whose surface differs: a changed layout, whatever the content.
    double layout = 1.0;
    // Around the action's point (5 x 5 cells), when it has one: the largest detail difference of a
    // cell that is white or grey on both screens (what the app writes there, such as a tab's name:
    // pictures are content and not compared), or 255 when more than one cell's surface differs.
    std::optional<double> target;
    // Share of cells whose detail differs at all: tells the same content from another.
    double content = 1.0;

    // Layout and target within their tolerances (below): the screen is the recorded one.
    bool matches() const;
    // Content too: nothing on the screen changed, so neither can what a model reads from it.
    bool sameContent() const;

    static constexpr double kLayoutTolerance = 0.03;
    static constexpr double kTargetTolerance = 6.0;
    static constexpr double kContentTolerance = 0.002;
};

// `target` is the action's point on the 0..999 grid. Signatures of different sizes never match.
ScreenCheck checkScreen(const ScreenSignature& recorded, const ScreenSignature& now, std::optional<Point> target);

}  // namespace tapwright

/*
 * Turns a PNG screenshot into a small signature of the screen and compares two signatures for the
 * replay. fromPng cuts the image into square cells; each cell gets a surface letter from the
 * brightness class holding its middle pixel, and 16 block means as its detail. toJson and fromJson
 * store the signature with the detail as lowercase hex. checkScreen compares a recorded signature
 * with the current one below the status bar. It gives the share of cells whose surface differs,
 * the share whose detail differs, and a figure for the cells around the action's point;
 * ScreenCheck's tolerances then judge these figures.
 */
#include "tapwright/replay/ScreenSignature.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/Image.h"

namespace tapwright {

namespace {

using Json = nlohmann::json;

// Brightness bounds of the surfaces, on 0..255: below kDark is dark, from kLight light grey, from
// kWhite white. Chosen on the simulated store's screens and a phone's usual palette: a pop-up's
// shade takes a white page (255) to about 115, far into mid-tone; a light-grey bar (226) and a
// white page stay apart under JPEG-like noise of a few levels.
constexpr int kDark = 56;
// Each bound is the first value of the brighter class: classIndex tests luminance < bound, so 200
// is light grey and 236 is white.
constexpr int kLight = 200;
constexpr int kWhite = 236;

// A cell's detail differs "at all" past this mean difference per sample (compression noise, a
// cursor's blink).
constexpr int kCellDetailNoise = 4;

// Brightness classes are counted in order until more than half the cell's pixels have been passed.
// For counts {10, 5, 30, 55} and a total of 100, the running sums are 10, 15, 45 and 100, and 200
// > 100 is first reached at index 3, giving 'w'.
char surfaceOf(const std::array<std::uint32_t, 4>& counts, std::uint32_t total) {
    // The class holding the middle pixel: dark, mid-tone, light grey, white, in brightness order.
    constexpr std::array<char, 4> names{'k', 'm', 'g', 'w'};
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        seen += counts[i];
        if (seen * 2 > total) return names[i];
    }
    // Reached only when total is 0, where no running sum can pass half of it.
    return 'w';
}

// For example, luminance 120 is mid-tone (index 1), and 230 is light grey (index 2).
int classIndex(int luminance) {
    if (luminance < kDark) return 0;
    if (luminance < kLight) return 1;
    if (luminance < kWhite) return 2;
    return 3;
}

// Counts the whole cell rows that reach into the top twenty-fifth of the screen, rounded up. For
// width 1080 and 27 columns, a cell is 40 pixels; for height 2400 the bar is 96 pixels, and (96 +
// 39) / 40 = 3 rows are skipped.
std::uint32_t firstComparedRow(const ScreenSignature& s) {
    const std::uint32_t cell = s.columns ? s.width / s.columns : 1;
    const std::uint32_t statusBar = s.height / 25;
    return cell ? (statusBar + cell - 1) / cell : 0;
}

// The mean absolute difference over the cell's 16 block means, with integer division, so a total
// difference of 70 gives 4.
int detailDifference(const ScreenSignature& a, const ScreenSignature& b, std::size_t cell) {
    int sum = 0;
    for (std::size_t i = 0; i < ScreenSignature::kDetailSamples; ++i) {
        const std::size_t at = cell * ScreenSignature::kDetailSamples + i;
        sum += std::abs(static_cast<unsigned char>(a.detail[at]) - static_cast<unsigned char>(b.detail[at]));
    }
    return sum / static_cast<int>(ScreenSignature::kDetailSamples);
}

bool isLight(char surface) { return surface == 'w' || surface == 'g'; }

// Accepts only lowercase digits, which is what toHex writes. Odd lengths or any other character
// give none.
std::optional<std::string> fromHex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<char>(high * 16 + low);
    }
    return out;
}

std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

}  // namespace

// rgb is read as 3 bytes per pixel, row after row.
std::optional<ScreenSignature> ScreenSignature::fromPng(std::string_view png) {
    auto image = platform::decodePngRgb(png);
    if (!image) return std::nullopt;
    const std::uint32_t width = image->size.width, height = image->size.height;
    ScreenSignature s;
    s.width = width;
    s.height = height;
    // The cell size is rounded down, so columns can exceed kColumns. For width 100, the cell is 3
    // pixels and there are 33 columns; for width 1000, the cell is 37 pixels and the last pixel
    // column is left out.
    const std::uint32_t cell = std::max<std::uint32_t>(1, width / kColumns);
    s.columns = std::max<std::uint32_t>(1, width / cell);
    s.rows = std::max<std::uint32_t>(1, height / cell);
    s.surfaces.assign(std::size_t{s.columns} * s.rows, 'w');
    s.detail.assign(s.surfaces.size() * kDetailSamples, '\0');
    // A cell whose side does not divide by 4 puts its leftover pixels into the last block of its
    // row or column, because of the min with kDetailSide - 1 below. When the cell is smaller than
    // 4 pixels, some blocks get no pixels, and their mean is stored as 0.
    const std::uint32_t block = std::max<std::uint32_t>(1, cell / kDetailSide);

    auto luminance = [&](std::uint32_t x, std::uint32_t y) {
        const unsigned char* p = &image->rgb[(std::size_t{y} * width + x) * 3];
        // Luma uses the usual 0.299 / 0.587 / 0.114 weights in integer thousandths, so the result
        // stays within 0..255.
        return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
    };
    for (std::uint32_t row = 0; row < s.rows; ++row) {
        for (std::uint32_t column = 0; column < s.columns; ++column) {
            const std::size_t index = std::size_t{row} * s.columns + column;
            std::array<std::uint32_t, 4> counts{};
            std::array<std::uint32_t, kDetailSamples> sums{};
            std::array<std::uint32_t, kDetailSamples> samples{};
            std::uint32_t total = 0;
            for (std::uint32_t dy = 0; dy < cell; ++dy) {
                const std::uint32_t y = row * cell + dy;
                if (y >= height) break;
                for (std::uint32_t dx = 0; dx < cell; ++dx) {
                    const std::uint32_t x = column * cell + dx;
                    if (x >= width) break;
                    const int l = luminance(x, y);
                    ++counts[static_cast<std::size_t>(classIndex(l))];
                    ++total;
                    const std::uint32_t sample = std::min(dy / block, kDetailSide - 1) * kDetailSide +
                                                 std::min(dx / block, kDetailSide - 1);
                    sums[sample] += static_cast<std::uint32_t>(l);
                    ++samples[sample];
                }
            }
            s.surfaces[index] = surfaceOf(counts, total);
            for (std::uint32_t i = 0; i < kDetailSamples; ++i) {
                s.detail[index * kDetailSamples + i] = static_cast<char>(samples[i] ? sums[i] / samples[i] : 0);
            }
        }
    }
    return s;
}

Json ScreenSignature::toJson() const {
    return Json{{"width", width}, {"height", height}, {"columns", columns}, {"rows", rows},
                {"surfaces", surfaces}, {"detail", toHex(detail)}};
}

// Each size must be an unsigned number from 1 to 100000. Zero is refused, because checkScreen and
// the cell arithmetic rely on at least one row and column.
std::optional<ScreenSignature> ScreenSignature::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto number = [&](const char* key) -> std::optional<std::uint32_t> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
        const auto n = it->get<std::uint64_t>();
        if (n == 0 || n > 100'000) return std::nullopt;
        return static_cast<std::uint32_t>(n);
    };
    const auto width = number("width"), height = number("height"), columns = number("columns"), rows = number("rows");
    auto surfaces = value.find("surfaces");
    auto detail = value.find("detail");
    if (!width || !height || !columns || !rows || surfaces == value.end() || !surfaces->is_string() ||
        detail == value.end() || !detail->is_string())
        return std::nullopt;
    ScreenSignature s{*width, *height, *columns, *rows, surfaces->get<std::string>(), {}};
    auto bytes = fromHex(detail->get_ref<const std::string&>());
    const std::size_t cells = std::size_t{*columns} * *rows;
    // The surfaces must hold exactly one letter per cell, and the detail exactly 16 bytes per
    // cell. The grid's relation to width and height is not checked here.
    if (!bytes || s.surfaces.size() != cells || bytes->size() != cells * kDetailSamples) return std::nullopt;
    s.detail = std::move(*bytes);
    return s;
}

bool ScreenCheck::matches() const {
    return layout <= kLayoutTolerance && (!target || *target <= kTargetTolerance);
}

bool ScreenCheck::sameContent() const { return matches() && content <= kContentTolerance; }

ScreenCheck checkScreen(const ScreenSignature& recorded, const ScreenSignature& now, std::optional<Point> target) {
    ScreenCheck check;
    // The figures keep their defaults (layout 1, content 1), and with a point the target is 255,
    // so matches() is false.
    if (recorded.width != now.width || recorded.height != now.height || recorded.columns != now.columns ||
        recorded.rows != now.rows || recorded.surfaces.size() != now.surfaces.size()) {
        if (target) check.target = 255.0;
        return check;
    }
    // The min keeps at least the last row compared when the status bar would cover the whole grid.
    const std::uint32_t first = std::min(firstComparedRow(now), now.rows - 1);
    std::size_t compared = 0, layoutDifferent = 0, contentDifferent = 0;
    for (std::uint32_t row = first; row < now.rows; ++row) {
        for (std::uint32_t column = 0; column < now.columns; ++column) {
            const std::size_t cell = std::size_t{row} * now.columns + column;
            ++compared;
            if (recorded.surfaces[cell] != now.surfaces[cell]) ++layoutDifferent;
            if (detailDifference(recorded, now, cell) > kCellDetailNoise) ++contentDifferent;
        }
    }
    check.layout = compared ? static_cast<double>(layoutDifferent) / compared : 0.0;
    check.content = compared ? static_cast<double>(contentDifferent) / compared : 0.0;

    if (target) {
        // The point's cell; a point off the grid is taken to its nearest edge.
        auto cellOn = [](std::int64_t value, std::uint32_t count) {
            // The point is clamped into 0..999 and then scaled to a cell. For x = 500 and 27
            // columns, 500 * 27 / 1000 = 13; x = 1200 becomes 999, which gives column 26.
            const std::int64_t scaled = std::clamp<std::int64_t>(value, 0, 999) * count / 1000;
            return static_cast<std::int64_t>(std::min<std::int64_t>(scaled, count - 1));
        };
        const std::int64_t cx = cellOn((*target)[0], now.columns), cy = cellOn((*target)[1], now.rows);
        int surfaceMisses = 0, detailMost = 0;
        // The window is 5 x 5 cells around the point, cut at the grid's edges and at the first
        // compared row.
        for (std::int64_t row = std::max<std::int64_t>(first, cy - 2); row <= std::min<std::int64_t>(now.rows - 1, cy + 2);
             ++row) {
            for (std::int64_t column = std::max<std::int64_t>(0, cx - 2);
                 column <= std::min<std::int64_t>(now.columns - 1, cx + 2); ++column) {
                const std::size_t cell = static_cast<std::size_t>(row) * now.columns + static_cast<std::size_t>(column);
                if (recorded.surfaces[cell] != now.surfaces[cell]) {
                    ++surfaceMisses;
                } else if (isLight(now.surfaces[cell])) {
                    detailMost = std::max(detailMost, detailDifference(recorded, now, cell));
                }
            }
        }
        // One cell that differs in surface is tolerated, and from two on the target is 255.
        // Otherwise the figure is the largest detail difference among the light cells that kept
        // their surface; dark and mid-tone cells add nothing to it.
        check.target = surfaceMisses > 1 ? 255.0 : static_cast<double>(detailMost);
    }
    return check;
}

}  // namespace tapwright

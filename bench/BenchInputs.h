#pragma once
// Inputs shared by the benchmarks, made once per run and kept for its length.
#include <benchmark/benchmark.h>

#include <png.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace bench {

// A 1080 × 2400 PNG of about 2 MB that, like a real screenshot with photos in it, does not compress
// any further: flat bars and a gradient around a band of random pixels that deflate cannot shrink.
// Pixels, row after row, written as a PNG with libpng's default compression.
inline std::string encodePixels(const std::vector<unsigned char>& pixels, std::uint32_t width, std::uint32_t height,
                                std::uint32_t format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) std::abort();
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) std::abort();
    out.resize(size);
    return out;
}

inline const std::string& screenshotPng() {
    static const std::string png = [] {
        constexpr std::uint32_t kWidth = 1080, kHeight = 2400;
        constexpr std::uint32_t kNoiseFrom = 700, kNoiseTo = 1345;  // about 2 MB of random samples
        std::vector<unsigned char> pixels(std::size_t{kWidth} * kHeight * 3);
        std::mt19937 random(2024);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                unsigned char* p = &pixels[(std::size_t{y} * kWidth + x) * 3];
                if (y >= kNoiseFrom && y < kNoiseTo) {
                    const auto v = random();
                    p[0] = static_cast<unsigned char>(v), p[1] = static_cast<unsigned char>(v >> 8),
                    p[2] = static_cast<unsigned char>(v >> 16);
                } else if (y < 120 || (y / 180) % 3 == 0) {
                    p[0] = 33, p[1] = 150, p[2] = 243;  // a bar
                } else {
                    p[0] = p[1] = p[2] = static_cast<unsigned char>(255 - y / 20);  // a gradient
                }
            }
        }
        return encodePixels(pixels, kWidth, kHeight, PNG_FORMAT_RGB);
    }();
    return png;
}

// A 1080 x 2400 screen of a shopping app as a phone's screencap writes it (RGBA, default
// compression): a status bar and a coloured header with white text, then product cards, each a
// photo (smooth shading with the fine grain of a camera picture), black text lines, a red price.
// Text is blocks of 5 x 7 pseudo-glyphs drawn three times larger with grey edges, as anti-aliased
// type looks to an encoder.
inline const std::string& typicalScreenPng() {
    static const std::string png = [] {
        constexpr std::uint32_t kWidth = 1080, kHeight = 2400;
        std::vector<unsigned char> pixels(std::size_t{kWidth} * kHeight * 4, 255);
        std::mt19937 random(7);
        const auto put = [&](std::uint32_t x, std::uint32_t y, int r, int g, int b) {
            unsigned char* p = &pixels[(std::size_t{y} * kWidth + x) * 4];
            p[0] = static_cast<unsigned char>(std::clamp(r, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(g, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(b, 0, 255));
        };
        const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, int r, int g,
                              int b) {
            for (std::uint32_t y = y0; y < y0 + h && y < kHeight; ++y)
                for (std::uint32_t x = x0; x < x0 + w && x < kWidth; ++x) put(x, y, r, g, b);
        };
        // A line of `glyphs` characters starting at (x0, y0), 21 pixels high, 18 wide each.
        const auto text = [&](std::uint32_t x0, std::uint32_t y0, int glyphs, int r, int g, int b) {
            for (int i = 0; i < glyphs; ++i) {
                const auto bits = random();
                for (std::uint32_t row = 0; row < 7; ++row) {
                    for (std::uint32_t col = 0; col < 5; ++col) {
                        if (!((bits >> (row * 5 + col) % 32) & 1)) continue;
                        const std::uint32_t x = x0 + static_cast<std::uint32_t>(i) * 18 + col * 3;
                        fill(x, y0 + row * 3, 3, 3, r, g, b);
                        // The grey edge an anti-aliased stroke leaves.
                        if (x + 3 < kWidth) fill(x + 3, y0 + row * 3, 1, 3, (r + 255) / 2, (g + 255) / 2, (b + 255) / 2);
                    }
                }
            }
        };
        fill(0, 0, kWidth, 80, 30, 30, 30);
        text(40, 30, 5, 255, 255, 255);
        fill(0, 80, kWidth, 170, 0, 94, 170);
        text(60, 150, 12, 255, 255, 255);
        std::uniform_int_distribution<int> grain(-6, 6);
        for (std::uint32_t card = 0; card < 7; ++card) {
            const std::uint32_t top = 280 + card * 300;
            fill(0, top + 290, kWidth, 2, 230, 230, 230);
            const int tone = static_cast<int>(card * 37 % 120);
            for (std::uint32_t y = 0; y < 260 && top + y < kHeight; ++y) {
                for (std::uint32_t x = 0; x < 260; ++x) {
                    const int shade = static_cast<int>(40 * std::sin(x / 17.0 + card) + 30 * std::cos(y / 23.0));
                    put(40 + x, top + y, 150 + tone + shade + grain(random), 120 + shade + grain(random),
                        90 + tone / 2 + shade + grain(random));
                }
            }
            text(340, top + 20, 30, 20, 20, 20);
            text(340, top + 60, 24, 20, 20, 20);
            text(340, top + 110, 20, 120, 120, 120);
            text(340, top + 200, 6, 220, 30, 30);
        }
        return encodePixels(pixels, kWidth, kHeight, PNG_FORMAT_RGBA);
    }();
    return png;
}

// The screenshot as a file, the way adb leaves it for the program to read.
inline const std::string& screenshotPath() {
    static const platform::PrivateTempDir dir("bench_");
    static const std::string path = [] {
        const auto file = platform::joinPath(dir.path(), "screen.png");
        if (!platform::writeFileAtomic(file, screenshotPng())) std::abort();
        return file;
    }();
    return path;
}

// Base64 the straightforward way, one character at a time into a growing string: the reference
// the program's own writer is compared with.
inline std::string plainBase64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Lets a benchmark report its time as a percentage of another one run earlier in the same program
// (counter "pct_of_<name>"), so the figure does not depend on how fast the machine is. CPU time of
// the thread, so that other work on a busy machine does not count either.
class RelativeTime {
public:
    RelativeTime() : start_(threadSeconds()) {}

    // Call after the benchmark loop. With `units`, the time is that of one unit (one of the
    // iteration's steps, say), so runs of different lengths compare.
    void record(benchmark::State& state, const std::string& name, const std::string& baseline = {},
                double units = 1) const {
        if (state.iterations() == 0) return;
        const double perIteration =
            (threadSeconds() - start_) / static_cast<double>(state.iterations()) / units;
        table()[name] = perIteration;
        if (baseline.empty()) return;
        const auto found = table().find(baseline);
        if (found != table().end() && found->second > 0)
            state.counters["pct_of_" + baseline] = 100.0 * perIteration / found->second;
    }

private:
    static double threadSeconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    static std::map<std::string, double>& table() {
        static std::map<std::string, double> seconds;
        return seconds;
    }
    double start_;
};

}  // namespace bench

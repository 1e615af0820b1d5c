#pragma once
// Inputs shared by the benchmarks, made once per run and kept for its length.
#include <benchmark/benchmark.h>

#include <png.h>

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "platform/Files.h"

namespace bench {

// A 1080 × 2400 PNG of about 2 MB that, like a real screenshot with photos in it, does not compress
// any further: flat bars and a gradient around a band of random pixels that deflate cannot shrink.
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
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) std::abort();
        std::string out(size, '\0');
        if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) std::abort();
        out.resize(size);
        return out;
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

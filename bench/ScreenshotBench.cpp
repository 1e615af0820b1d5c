// The screenshot made smaller before it is sent: decoded, scaled down with the area filter so its
// longer side is 1280, and encoded. Counters: the size sent (Base64) as a percentage of sending
// the PNG as it is.
#include "BenchInputs.h"

#include "platform/Base64.h"
#include "platform/Image.h"

namespace {

void report(benchmark::State& state, const std::optional<platform::EncodedImage>& image,
            const std::string& png = bench::screenshotPng()) {
    if (!image) {
        state.SkipWithError("the screenshot did not decode");
        return;
    }
    state.counters["out_KB"] = static_cast<double>(image->bytes.size()) / 1e3;
    state.counters["pct_of_png_sent"] =
        100.0 * static_cast<double>(platform::base64Length(image->bytes.size())) / platform::base64Length(png.size());
}

void Screenshot_Jpeg1280(benchmark::State& state) {
    const auto& png = bench::screenshotPng();
    std::optional<platform::EncodedImage> image;
    for (auto _ : state) {
        image = platform::scaleDownPng(png, 1280, platform::ImageFormat::Jpeg, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(image);
    }
    report(state, image);
}

void Screenshot_Png1280(benchmark::State& state) {
    const auto& png = bench::screenshotPng();
    std::optional<platform::EncodedImage> image;
    for (auto _ : state) {
        image = platform::scaleDownPng(png, 1280, platform::ImageFormat::Png);
        benchmark::DoNotOptimize(image);
    }
    report(state, image);
}

// The same on a screen of an app (text, product photos) rather than the hard case.
void Screenshot_Jpeg1280_TypicalScreen(benchmark::State& state) {
    const auto& png = bench::typicalScreenPng();
    std::optional<platform::EncodedImage> image;
    for (auto _ : state) {
        image = platform::scaleDownPng(png, 1280, platform::ImageFormat::Jpeg, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(image);
    }
    report(state, image, png);
    state.counters["png_KB"] = static_cast<double>(png.size()) / 1e3;
}

}  // namespace

BENCHMARK(Screenshot_Jpeg1280_TypicalScreen)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(Screenshot_Jpeg1280)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(Screenshot_Png1280)->Unit(benchmark::kMillisecond);

// One agent step's request body carrying a 2 MB screenshot: built the way the program does it
// (the tree dumped around a placeholder, Base64 written once into its place) against the
// straightforward way (Base64 one character at a time, the data URL put into the tree, dumped).
#include "BenchInputs.h"

#include "platform/Files.h"
#include "platform/JsonSplice.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";
constexpr std::string_view kPlaceholder = "\x01screenshot\x01";

// A conversation as it stands at a step: the rules, a few earlier turns (their images already
// dropped), and the new screen with its question.
nlohmann::json stepBody(const std::string& imageUrl) {
    nlohmann::json messages = nlohmann::json::array();
    messages.push_back({{"role", "system"}, {"content", std::string(3000, 'r')}});
    for (int turn = 0; turn < 4; ++turn) {
        messages.push_back({{"role", "user"}, {"content", "** Screen Info **\n{\"current_app\": \"Settings\"}"}});
        messages.push_back({{"role", "assistant"},
                            {"content", "<think>打开设置</think><answer>do(action=\"Tap\", element=[500,300])</answer>"}});
    }
    messages.push_back(
        {{"role", "user"},
         {"content", nlohmann::json::array({{{"type", "image_url"}, {"image_url", {{"url", imageUrl}}}},
                                            {{"type", "text"}, {"text", "打开设置，再点击“蓝牙”\n\n** Screen Info **"}}})}});
    return {{"model", "autoglm-phone"}, {"messages", messages}, {"max_tokens", 4096}, {"temperature", 0.0},
            {"top_p", 0.1}, {"frequency_penalty", 0.2}, {"enable_thinking", false}};
}

[[gnu::noinline]] std::string naiveStepBody(const std::string& path) {
    const auto png = platform::readFile(path);
    const auto body = stepBody(std::string(kPrefix) + bench::plainBase64(*png));
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

[[gnu::noinline]] std::string splicedStepBody(const std::string& path) {
    const auto png = platform::readFile(path);
    const auto body = stepBody(std::string(kPlaceholder));
    return platform::dumpWithSplicedBase64(body, kPlaceholder, kPrefix, *png);
}

void StepBody_Naive(benchmark::State& state) {
    const auto& path = bench::screenshotPath();
    const bench::RelativeTime clock;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto body = naiveStepBody(path);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    clock.record(state, "naive");
    state.counters["body_MB"] = static_cast<double>(bytes) / 1e6;
}

void StepBody_Spliced(benchmark::State& state) {
    const auto& path = bench::screenshotPath();
    // Both ways must give the same body, or the comparison means nothing.
    if (splicedStepBody(path) != naiveStepBody(path)) {
        state.SkipWithError("the spliced body differs from the straightforward one");
        return;
    }
    const bench::RelativeTime clock;
    for (auto _ : state) {
        const auto body = splicedStepBody(path);
        benchmark::DoNotOptimize(body.data());
    }
    clock.record(state, "spliced", "naive");
}

}  // namespace

BENCHMARK(StepBody_Naive)->Unit(benchmark::kMillisecond);
BENCHMARK(StepBody_Spliced)->Unit(benchmark::kMillisecond);

// A 4 MB streamed chat reply read the way the chat clients read it (event splitter, then the
// deltas of each event), handed over in one piece and one byte at a time. The byte-by-byte run
// reports its time as a percentage of the one-piece run.
#include "BenchInputs.h"

#include "platform/ServerSentEvents.h"

namespace {

const std::string& stream() {
    static const std::string text = [] {
        std::string s;
        for (int i = 0; s.size() < (4u << 20); ++i) {
            s += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"第)" +
                 std::to_string(i) + R"(段 piece"}}]})" "\n\n";
        }
        return s + "data: [DONE]\n\n";
    }();
    return text;
}

// Returns the length of the content read, so that nothing can be left out.
std::size_t readStream(std::size_t pieceSize, bool deltas) {
    platform::SseEventSplitter splitter;
    std::size_t total = 0;
    const auto onEvent = [&](std::string_view event) {
        if (!deltas) {
            total += event.size();
            return;
        }
        platform::forEachChatDelta(event, [&](const platform::ChatDelta& delta) {
            total += delta.content.size();
            return true;
        });
    };
    const std::string& text = stream();
    for (std::size_t at = 0; at < text.size(); at += pieceSize) {
        splitter.feed(std::string_view(text.data() + at, std::min(pieceSize, text.size() - at)), onEvent);
    }
    splitter.finish(onEvent);
    return total;
}

template <bool kDeltas>
void Sse_WholeStream(benchmark::State& state) {
    const bench::RelativeTime clock;
    for (auto _ : state) benchmark::DoNotOptimize(readStream(stream().size(), kDeltas));
    clock.record(state, kDeltas ? "whole" : "whole_split_only");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream().size()));
}

template <bool kDeltas>
void Sse_OneBytePieces(benchmark::State& state) {
    if (readStream(1, kDeltas) != readStream(stream().size(), kDeltas)) {
        state.SkipWithError("one-byte pieces read differently");
        return;
    }
    const bench::RelativeTime clock;
    for (auto _ : state) benchmark::DoNotOptimize(readStream(1, kDeltas));
    clock.record(state, kDeltas ? "one_byte" : "one_byte_split_only", kDeltas ? "whole" : "whole_split_only");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream().size()));
}

}  // namespace

BENCHMARK(Sse_WholeStream<true>)->Name("Sse_WholeStream")->Unit(benchmark::kMillisecond);
BENCHMARK(Sse_OneBytePieces<true>)->Name("Sse_OneBytePieces")->Unit(benchmark::kMillisecond);
BENCHMARK(Sse_WholeStream<false>)->Name("Sse_WholeStream_SplitOnly")->Unit(benchmark::kMillisecond);
BENCHMARK(Sse_OneBytePieces<false>)->Name("Sse_OneBytePieces_SplitOnly")->Unit(benchmark::kMillisecond);

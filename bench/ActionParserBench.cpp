// The reply parser on replies a model should never send but a broken or hostile service can:
// megabytes of one opening bracket, of quotes, of backslashes, of half-written calls. Each input
// runs at 64 KB to 1 MB; the fitted complexity (BigO) shows whether the cost grows with the size
// and nothing worse, and the 1 MB time is the one that has to stay small.
#include "BenchInputs.h"

#include "tapwright/parsing/ActionParser.h"

#include <initializer_list>
#include <string_view>

namespace {

std::string repeated(std::string_view unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text.append(unit);
    text.resize(size);
    return text;
}

// Pieces appended in order (GCC's -Wrestrict misreads "text" + std::string&& at -O3).
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const auto piece : pieces) text.append(piece);
    return text;
}

struct HostileReply {
    const char* name;
    std::string (*make)(std::size_t size);
};

const HostileReply kReplies[] = {
    {"OpenBrackets", [](std::size_t n) { return repeated("[", n); }},
    {"OpenBraces", [](std::size_t n) { return repeated("{", n); }},
    {"NestedArrays", [](std::size_t n) { return joined({repeated("[", n / 2), repeated("]", n - n / 2)}); }},
    {"NestedInAnswer",
     [](std::size_t n) { return joined({"<answer>", repeated("[", n / 2), repeated("]", n / 2), "</answer>"}); }},
    {"EmptyArrays", [](std::size_t n) { return repeated("[]", n); }},
    {"EmptyObjectArrays", [](std::size_t n) { return repeated("[{}]", n); }},
    {"NamelessActionArrays", [](std::size_t n) { return repeated("[{\"name\":0}]", n); }},
    {"Quotes", [](std::size_t n) { return repeated("\"", n); }},
    {"Backslashes", [](std::size_t n) { return repeated("\\", n); }},
    {"DoCalls", [](std::size_t n) { return repeated("do(action=", n); }},
    {"FinishCalls", [](std::size_t n) { return repeated("finish(message=", n); }},
    {"MessageOpeners", [](std::size_t n) { return joined({"finish(", repeated("message=\"", n)}); }},
    {"AnswerTags", [](std::size_t n) { return repeated("<answer>", n); }},
    {"AnswerBlocks", [](std::size_t n) { return repeated("<answer>do(action=\"Back\")</answer>", n); }},
    {"BracketTags", [](std::size_t n) { return repeated("<[", n); }},
    {"NameKeys", [](std::size_t n) { return joined({"{", repeated("\"name\": \"Tap\", \"message\": \"", n)}); }},
    {"AllKeys",
     [](std::size_t n) {
         return joined({"{\"name\": \"Tap\", ",
                        repeated(R"("element": [1, "start": [ "end": [ "app": "text": "duration": "instruction": "message": )", n)});
     }},
    {"ElementKeys", [](std::size_t n) { return joined({"do(action=\"Tap\", ", repeated("element=[1, ", n)}); }},
    {"InvalidUtf8", [](std::size_t n) { return repeated("\xff", n); }},
    {"ChineseText", [](std::size_t n) { return repeated("点击设置，", n); }},
    {"WhiteSpace", [](std::size_t n) { return repeated(" \n\u3000", n); }},
    {"LongThinking",
     [](std::size_t n) {
         return joined({"<think>", repeated("先看屏幕，再点设置。", n),
                        "</think><answer>do(action=\"Tap\", element=[500,500])</answer>"});
     }},
};

void parseReply(benchmark::State& state, const HostileReply& input) {
    const std::string reply = input.make(static_cast<std::size_t>(state.range(0)));
    const std::optional<std::string> noThinking;
    for (auto _ : state) {
        auto parsed = tapwright::ActionParser::parseMultipleFromResponse(reply, noThinking);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

const int kRegistered = [] {
    for (const auto& input : kReplies) {
        benchmark::RegisterBenchmark((std::string("ActionParser_") + input.name).c_str(), parseReply, input)
            ->RangeMultiplier(4)
            ->Range(64 << 10, 1 << 20)
            ->Unit(benchmark::kMillisecond)
            ->Complexity(benchmark::oN);
    }
    return 0;
}();

}  // namespace

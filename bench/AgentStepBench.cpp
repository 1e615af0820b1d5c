// The agent's own work for each step, with adb and the model left out: the screenshot read from
// the file adb pulled, the conversation, the request body (handed to an HTTP client that answers
// at once), the reply read and parsed, and a tap carried out on a phone that does nothing. Runs of
// 1 and of 30 steps, each with the conversation's history growing as in a real run, against the
// same steps done the straightforward way (the data URL built one character at a time, put into
// the conversation and dumped with it). Counters: time of one step as a percentage of the
// straightforward step, and of the program's own single step (how flat the cost stays).
#include "BenchInputs.h"

#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/Image.h"
#include "platform/Terminal.h"
#include "tapwright/agent/Agent.h"
#include "tapwright/agent/Conversation.h"
#include "tapwright/chat/ModelClient.h"
#include "tapwright/config/Config.h"
#include "tapwright/parsing/ActionParser.h"
#include "tapwright/phone/ActionExecutor.h"
#include "tapwright/phone/Phone.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace {

using nlohmann::json;

constexpr const char* kReply = R"(<think>点设置</think><answer>do(action="Tap", element=[500,300])</answer>)";

// Reads the screenshot from its file at each capture, as the program does after adb's pull.
class FilePhone : public tapwright::Phone {
public:
    tapwright::Screenshot screenshot() override { return {platform::readFile(bench::screenshotPath()), {}}; }
    tapwright::AppOnScreen currentApp() override { return {"设置", {}}; }
    tapwright::PhoneOutcome tap(std::int64_t, std::int64_t) override { return {}; }
    tapwright::PhoneOutcome doubleTap(std::int64_t, std::int64_t) override { return {}; }
    tapwright::PhoneOutcome longPress(std::int64_t, std::int64_t) override { return {}; }
    tapwright::PhoneOutcome swipe(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override { return {}; }
    tapwright::PhoneOutcome pressBack() override { return {}; }
    tapwright::PhoneOutcome pressHome() override { return {}; }
    tapwright::PhoneOutcome inputText(const std::string&) override { return {}; }
    tapwright::PhoneOutcome launchApp(const std::string&) override { return {}; }
    tapwright::PhoneOutcome wait(std::uint32_t) override { return {}; }
};

// Answers every request at once with the same tap; keeps the size of what it was given.
class AnsweringHttp : public platform::HttpClient {
public:
    platform::HttpResponse post(const platform::HttpRequest& request, const platform::ChunkHandler&) override {
        bodyBytes += request.body.size();
        platform::HttpResponse response;
        response.status = 200;
        response.bodyReceived = true;
        response.body = json{{"choices", {{{"message", {{"content", kReply}}}}}}}.dump();
        return response;
    }
    std::size_t bodyBytes = 0;
};

class NoInput : public platform::LineReader {
public:
    std::optional<std::string> readLine(std::size_t) override { return std::nullopt; }
};

struct Collaborators {
    Collaborators() { bench::screenshotPath(); }  // made once, outside what is measured
    FilePhone phone;
    AnsweringHttp http;
    NoInput input;
    std::ostream console{nullptr};  // the console lines cost the same either way; not measured
    tapwright::Config config = [] {
        tapwright::Config c;
        c.baseURL = "http://127.0.0.1:9/v1";
        c.apiKey = "sk-bench";
        return c;
    }();
    tapwright::ModelClient model{config.modelSettings(), http};
    tapwright::ActionExecutor executor{phone, input, console};
};

[[gnu::noinline]] std::size_t programSteps(Collaborators& with, std::int64_t steps) {
    with.config.maxSteps = steps;
    with.http.bodyBytes = 0;
    tapwright::Agent agent("打开设置，再点击“蓝牙”", std::nullopt, {with.model, with.phone, with.executor, with.config,
                                                                    with.console});
    agent.run();
    return with.http.bodyBytes;
}

// The same steps as the program took them before: the previous screenshot's data URL copied with
// the conversation only to be removed, the new one built a character at a time, and the whole
// conversation dumped into the body.
[[gnu::noinline]] std::size_t straightforwardSteps(Collaborators& with, std::int64_t steps) {
    json context = json::array();
    std::optional<tapwright::ActionResult> lastAction;
    std::size_t bodyBytes = 0;
    for (std::int64_t step = 0; step < steps; ++step) {
        json working = context;
        if (working.empty()) {
            working.push_back(tapwright::Conversation::systemMessage(tapwright::Agent::systemLocalTime()));
        } else {
            tapwright::Conversation::removeImageFromLastUserMessage(working);
            working.push_back(tapwright::Conversation::assistantMessage(*lastAction));
        }
        const auto png = with.phone.screenshot().png;
        std::string url = bench::plainBase64(*png);
        url.insert(0, "data:image/png;base64,");
        std::string text = step == 0 ? "打开设置，再点击“蓝牙”\n\n" : "** Screen Info **\n\n";
        text.append(json{{"current_app", with.phone.currentApp().name}}.dump());
        working.push_back({{"role", "user"},
                           {"content", json::array({{{"type", "image_url"}, {"image_url", {{"url", url}}}},
                                                    {{"type", "text"}, {"text", text}}})}});
        const json body = {{"model", with.config.model}, {"messages", working}, {"max_tokens", 4096},
                           {"temperature", 0.0}, {"top_p", 0.1}, {"frequency_penalty", 0.2},
                           {"enable_thinking", with.config.enableThinking}};
        bodyBytes += body.dump(-1, ' ', false, json::error_handler_t::replace).size();

        auto records = tapwright::ActionParser::parseMultipleFromResponse(kReply, std::nullopt).records;
        const auto [width, height] = platform::pngDimensions(*png).value_or(platform::ImageSize{});
        with.executor.execute(records.back(), static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
        context = std::move(working);
        lastAction = std::move(records.back());
    }
    return bodyBytes;
}

void AgentSteps_Straightforward(benchmark::State& state) {
    Collaborators with;
    const auto steps = state.range(0);
    const bench::RelativeTime clock;
    for (auto _ : state) benchmark::DoNotOptimize(straightforwardSteps(with, steps));
    clock.record(state, "straightforward_" + std::to_string(steps), {}, static_cast<double>(steps));
}

void AgentSteps_Program(benchmark::State& state) {
    Collaborators with;
    const auto steps = state.range(0);
    // Both ways must send the same bodies, or the comparison means nothing.
    if (programSteps(with, steps) != straightforwardSteps(with, steps)) {
        state.SkipWithError("the program's bodies differ in size from the straightforward ones");
        return;
    }
    const bench::RelativeTime clock;
    std::size_t bytes = 0;
    for (auto _ : state) bytes = programSteps(with, steps);
    const auto name = "program_" + std::to_string(steps);
    clock.record(state, name, "straightforward_" + std::to_string(steps), static_cast<double>(steps));
    if (steps != 1) clock.record(state, name, "program_1", static_cast<double>(steps));
    state.counters["body_MB_per_step"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(steps);
}

}  // namespace

BENCHMARK(AgentSteps_Straightforward)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(AgentSteps_Program)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

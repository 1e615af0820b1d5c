#pragma once
// Stand-ins for the phone agent, the analysis model and the clock, shared by the stage tests.
#include <chrono>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "basketeer/analysis/AnalysisModel.h"
#include "basketeer/phone/PhoneTaskRunner.h"
#include "platform/Clock.h"

namespace basketeer::fakes {

class FakeClock final : public platform::Clock {
public:
    std::chrono::system_clock::time_point now() override { return current; }
    void sleepFor(std::chrono::milliseconds duration) override { current += duration; }
    std::chrono::system_clock::time_point current{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
};

// A finish message as the executor keeps it: a JSON object parsed, anything else as text.
inline FinishMessage finishMessage(const nlohmann::json& finish) {
    if (finish.is_string()) return finish.get<std::string>();
    return finish;
}

inline TaskResult succeeded(const nlohmann::json& finish, std::optional<std::string> record = std::nullopt) {
    TaskResult result;
    result.succeeded = true;
    result.finish = finishMessage(finish);
    result.record = std::move(record);
    result.rawOutput = "agent output";
    return result;
}

inline TaskResult failed(const std::string& error) {
    TaskResult result;
    result.error = error;
    result.rawOutput = "agent output";
    return result;
}

inline TaskResult interrupted() {
    TaskResult result = failed("Process exited with status 130");
    result.interrupted = true;
    return result;
}

// Plays back scripted results in order and keeps the tasks (and their instructions) it was given. Each task writes
// one line to the console, as the real agent's echoed output would appear between our lines.
class FakeTaskRunner final : public PhoneTaskRunner {
public:
    FakeTaskRunner(std::deque<TaskResult> scripted, std::ostream& console, FakeClock* clock = nullptr)
        : results(std::move(scripted)), console_(console), clock_(clock) {}

    TaskResult execute(const PhoneTask& task) override {
        tasks.push_back(task);
        instructions.push_back(task.instruction);
        console_ << "(agent task " << instructions.size() << ")\n";
        if (clock_) clock_->current += std::chrono::seconds(13);
        if (results.empty()) return failed("no scripted result");
        auto result = std::move(results.front());
        results.pop_front();
        return result;
    }

    std::deque<TaskResult> results;
    std::vector<PhoneTask> tasks;
    std::vector<std::string> instructions;

private:
    std::ostream& console_;
    FakeClock* clock_;
};

// A reply without token counts, as most tests need it.
inline AnalysisReply modelReply(std::string content, std::optional<std::string> reasoning = std::nullopt) {
    AnalysisReply reply;
    reply.content = std::move(content);
    reply.reasoning = std::move(reasoning);
    return reply;
}

// A reply as the model would give it; an empty optional stands for a failed request.
inline AnalysisResult answer(std::optional<AnalysisReply> reply) {
    AnalysisResult result;
    if (reply) result.reply = std::move(reply);
    else result.error = platform::ChatError{platform::ChatErrorKind::transport, "scripted failure"};
    return result;
}

// Answers each request with the next scripted reply (none: the call failed).
class FakeAnalysisModel final : public AnalysisModel {
public:
    AnalysisResult chatCompletions(const std::vector<ChatMessage>& messages, double, int,
                                   const StreamCallback&) override {
        requests.push_back(messages);
        if (replies.empty()) return answer(std::nullopt);
        auto reply = std::move(replies.front());
        replies.pop_front();
        return answer(std::move(reply));
    }

    std::deque<std::optional<AnalysisReply>> replies;
    std::vector<std::vector<ChatMessage>> requests;
};

}  // namespace basketeer::fakes

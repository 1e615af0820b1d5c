#pragma once
// Stand-ins for the phone agent, the analysis model and the clock, shared by the stage tests.
#include <chrono>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "basketeer/phone/PhoneExecutor.h"
#include "basketeer/analysis/APIClient.h"
#include "platform/Clock.h"

namespace basketeer::fakes {

class FakeClock final : public platform::Clock {
public:
    std::chrono::system_clock::time_point now() override { return current; }
    void sleepFor(std::chrono::milliseconds duration) override { current += duration; }
    std::chrono::system_clock::time_point current{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
};

inline TaskResult succeeded(nlohmann::json finish, std::optional<std::string> record = std::nullopt) {
    TaskResult result{true, {{"finish", std::move(finish)}, {"raw_output", "agent output"}}};
    if (record) result.result["record"] = *record;
    return result;
}

inline TaskResult failed(const std::string& error) {
    return TaskResult{false, {{"error", error}, {"raw_output", "agent output"}}};
}

inline TaskResult interrupted() {
    TaskResult result = failed("Process exited with status 130");
    result.interrupted = true;
    return result;
}

// Plays back scripted results in order and keeps the instructions it was given. Each task writes
// one line to standard error, as the real agent's echoed output would appear between our lines.
class FakeTaskRunner final : public PhoneTaskRunner {
public:
    explicit FakeTaskRunner(std::deque<TaskResult> scripted, FakeClock* clock = nullptr)
        : results(std::move(scripted)), clock_(clock) {}

    TaskResult execute(const std::string& instruction) override {
        instructions.push_back(instruction);
        std::cerr << "(agent task " << instructions.size() << ")\n";
        if (clock_) clock_->current += std::chrono::seconds(13);
        if (results.empty()) return failed("no scripted result");
        auto result = std::move(results.front());
        results.pop_front();
        return result;
    }

    std::deque<TaskResult> results;
    std::vector<std::string> instructions;

private:
    FakeClock* clock_;
};

// Answers each request with the next scripted reply (none: the call failed).
class FakeAnalysisModel final : public AnalysisModel {
public:
    std::optional<AnalysisReply> chatCompletions(const std::vector<ChatMessage>& messages, double, int,
                                                 const StreamCallback&) override {
        requests.push_back(messages);
        if (replies.empty()) return std::nullopt;
        auto reply = std::move(replies.front());
        replies.pop_front();
        return reply;
    }

    std::deque<std::optional<AnalysisReply>> replies;
    std::vector<std::vector<ChatMessage>> requests;
};

}  // namespace basketeer::fakes

#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Interrupt.h"
#include "tapwright/agent/Conversation.h"
#include "tapwright/agent/FallbackRestatement.h"
#include "tapwright/agent/StepScreenshot.h"
#include "tapwright/chat/FailureCause.h"
#include "tapwright/parsing/ActionParser.h"
#include "tapwright/parsing/ActionResult.h"
#include "tapwright/replay/Replayer.h"
#include "tapwright/trace/RunTrace.h"

namespace tapwright {

class ActionExecutor;
class Phone;
struct Config;

// Carries out one task: screenshot, model, action, repeated until finish, the step limit or a
// failed capture. Owns the model conversation, including the fallback model's restatement of a
// reply no reader understood. The collaborators are borrowed; the caller keeps them alive for the
// run. Everything it shows goes to the console stream.
class Agent {
public:
    // Turns a reply (and its reasoning) into action records; the parser unless a test scripts it.
    using ParseFunction = std::function<ActionParser::ParsedReply(std::string_view reply,
                                                                  const std::optional<std::string>& thinking)>;
    // The current local date and time, for the date line of the system prompt.
    using LocalTimeSource = std::function<std::tm()>;

    struct Collaborators {
        ChatModel& chat;
        Phone& phone;
        ActionExecutor& executor;
        const Config& config;
        std::ostream& console;
        LocalTimeSource localTime = systemLocalTime;
        ParseFunction parse = ActionParser::parseMultipleFromResponse;
        // Whether the user asked the program to stop (Ctrl-C, SIGTERM): the run then ends at once,
        // saying nothing more.
        std::function<bool()> interrupted = platform::interruptRequested;
        // Where the run is reported step by step; nothing is kept unless main hands in a writer.
        RunTrace& trace = noTrace();
        platform::Clock& clock = platform::systemClock();  // dates the run and times each step's parts
        std::int64_t processId = 0;                        // names the run in its trace
        // Replays the steps earlier runs of the task took where the screen is the same, and
        // records this run; none unless the replay folder is set.
        Replayer* replay = nullptr;
    };

    Agent(std::string task, std::optional<std::string> finishMessageFile, Collaborators collaborators);

    // Takes steps until one ends the run, then tells the trace and the console how it ended.
    void run();

    // The real local time of the system.
    static std::tm systemLocalTime();
    // Atomic replace, creating the directory chain first; the result says why it failed.
    static platform::FileResult saveFinishMessage(const std::string& path, std::string_view message);
    // The line shown when the finish-message file (-f) cannot be written; the run goes on.
    //   Warning: cannot write the finish message file tmp/finish.txt: Permission denied
    static std::string finishFileFailure(std::string_view path, std::string_view reason);

    // The conversation committed so far: the messages of every step whose action was carried out.
    const nlohmann::json& context() const { return conversation_.messages(); }

private:
    // Where the run goes after a step, or a part of one.
    enum class Next { sameStep, nextStep, endRun };

    // One step: screenshot, model, action. The step goes to the trace however it ends; its
    // messages are committed only when its action was carried out.
    Next runStep();
    Next capture(nlohmann::json& request, StepTrace& step);
    Next askModel(const nlohmann::json& request, StepTrace& step, ActionResult& action);
    Next carryOut(ActionResult& action, StepTrace& step, bool replayed);
    // Whether the user asked to stop while a part of the step was under way; the step then says so
    // and the run ends as interrupted.
    bool interruptedDuring(StepTrace& step);
    void finishRun();
    // Prints what the phone had to tell in an operation, one line each.
    void showPhoneNotices(const std::vector<std::string>& notices);

    std::optional<std::string> finishMessageFile_;
    Collaborators with_;
    FallbackRestatement fallback_;
    Conversation conversation_;
    std::int64_t stepNo_ = 0;
    // Held apart from the conversation, which carries a placeholder in its place: the picture is
    // moved from the capture into the request body's Base64 and never copied.
    StepScreenshot screenshot_;
    RunTotals totals_;
    RunEnd end_;
    StandingRefusal refusals_;
    // The replay's answer for the step under way (replay on only).
    Replayer::Decision replayDecision_;
};

}  // namespace tapwright

#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Interrupt.h"
#include "tapwright/agent/FallbackRestatement.h"
#include "tapwright/agent/StepScreenshot.h"
#include "tapwright/parsing/ActionParser.h"
#include "tapwright/parsing/ActionResult.h"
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
    };

    Agent(std::string task, std::optional<std::string> finishMessageFile, Collaborators collaborators);

    void run();

    // The real local time of the system.
    static std::tm systemLocalTime();
    // Atomic replace, creating the directory chain first; the result says why it failed.
    static platform::FileResult saveFinishMessage(const std::string& path, std::string_view message);

    // Conversation builders. "Opening" is a step taken while nothing has been committed yet.
    nlohmann::json systemPromptDic() const;
    // The user message of the step with the whole data URL of the PNG in it, as the model reads it.
    nlohmann::json userMessageDicWithImageData(std::string_view png) const;
    // The same message with `imageUrl` as the image's URL.
    nlohmann::json userMessageDic(std::string_view imageUrl) const;
    std::string currentScreenAppInfo() const;
    static void removeImageFromLastUserMessage(nlohmann::json& conversation);
    static nlohmann::json addAssistantMessageWithAction(const ActionResult& action);
    static std::string actionDescription(const ActionResult& action);
    static std::string swipeDescription(const Point& start, const Point& end);
    // Width and height from the PNG header; 0, 0 when the bytes are not a PNG.
    static std::pair<double, double> pngSize(std::string_view bytes);

    const nlohmann::json& context() const { return context_; }
    std::int64_t stepNo() const { return stepNo_; }
    // The current step's screenshot exactly as it was sent (empty before the first capture and
    // while a step is capturing).
    const StepScreenshot& screenshotAsSent() const { return screenshot_; }
    // The steps taken and the token usage the replies reported, once run has returned.
    const RunTotals& totals() const { return totals_; }

private:
    bool isOpeningStep() const { return context_.empty(); }
    // Prints what the phone had to tell since it was last asked, one line each.
    void showPhoneNotices();

    std::string task_;
    std::optional<std::string> finishMessageFile_;
    Collaborators with_;
    FallbackRestatement fallback_;
    std::int64_t stepNo_ = 0;
    nlohmann::json context_ = nlohmann::json::array();
    // Held apart from the conversation, which carries a placeholder in its place: the picture is
    // moved from the capture into the request body's Base64 and never copied.
    StepScreenshot screenshot_;
    RunTotals totals_;
};

}  // namespace tapwright

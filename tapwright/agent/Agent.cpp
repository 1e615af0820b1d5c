#include "tapwright/agent/Agent.h"

#include <utility>

#include "platform/Files.h"
#include "runrecord/TokenLine.h"
#include "tapwright/agent/ActionText.h"
#include "tapwright/agent/StepRecording.h"
#include "tapwright/chat/ChatModel.h"
#include "tapwright/chat/FailureCause.h"
#include "tapwright/config/Config.h"
#include "tapwright/phone/ActionExecutor.h"
#include "tapwright/phone/Phone.h"

namespace tapwright {

namespace {

using Json = nlohmann::json;

// Stands for the current screenshot's data URL in the conversation until the request body is
// written. Control characters keep it apart from any text a task, a screen or a model can produce.
constexpr std::string_view kScreenshotPlaceholder = "\x01tapwright-screenshot\x01";

constexpr std::string_view kStandingRefusalLine =
    "Run stopped: the model service gave the same refusal 3 steps in a row, and more steps would meet it too";

// Shows the model's reasoning as it streams in, under a header printed before the first piece.
StreamCallback reasoningPrinter(std::ostream& console, bool& headerShown) {
    return [&console, &headerShown](std::string_view piece, bool isReasoning) {
        if (!isReasoning) return;
        if (!headerShown) {
            console << "【思考】";
            headerShown = true;
        }
        console << piece;
        console.flush();
    };
}

// A cause as the record keeps it: the first line of what the console showed.
runrecord::RunCause causeLine(runrecord::CauseKind kind, std::string_view text) {
    return {kind, std::string(text.substr(0, text.find('\n')))};
}

}  // namespace

Agent::Agent(std::string task, std::optional<std::string> finishMessageFile, Collaborators collaborators)
    : finishMessageFile_(std::move(finishMessageFile)),
      with_(std::move(collaborators)),
      fallback_(with_.chat, with_.config.fallbackEnabled),
      conversation_(std::move(task)) {}

void Agent::run() {
    stepNo_ = 0;
    totals_ = {};
    end_ = {};
    end_.outcome = RunOutcome::StepLimit;  // unless a step ends the run otherwise
    with_.trace.beginRun({conversation_.task(), with_.config.model, with_.clock.now(), with_.processId});
    while (stepNo_ < with_.config.maxSteps) {
        if (with_.interrupted()) {
            end_.outcome = RunOutcome::Interrupted;
            break;
        }
        if (runStep() == Next::endRun) break;
    }
    finishRun();
}

Agent::Next Agent::runStep() {
    ++stepNo_;
    StepTrace step;
    step.number = stepNo_;
    const StepRecording recording(with_.trace, step, totals_);

    // Every step starts over from the last committed conversation. Its last picture is only a
    // placeholder, so the copy is small; the previous step's bytes are let go here.
    screenshot_ = {};
    Json request = conversation_.nextRequest(with_.localTime);
    if (auto next = capture(request, step); next != Next::sameStep) return next;
    ActionResult action;
    // A replayed step is committed as if the model had answered it, so later requests read on.
    const bool replayed = replayDecision_.action.has_value();
    if (replayed) {
        action = std::move(*replayDecision_.action);
    } else if (auto next = askModel(request, step, action); next != Next::sameStep) {
        return next;
    }
    if (auto next = carryOut(action, step, replayed); next != Next::sameStep) return next;
    conversation_.commit(std::move(request), std::move(action));
    return Next::nextStep;
}

bool Agent::interruptedDuring(StepTrace& step) {
    if (!with_.interrupted()) return false;
    step.message = "Interrupted";
    end_.outcome = RunOutcome::Interrupted;
    return true;
}

Agent::Next Agent::capture(Json& request, StepTrace& step) {
    auto partStart = with_.clock.now();
    auto screenshot = with_.phone.screenshot();
    step.screenshotTime = elapsedSince(with_.clock, partStart);
    if (interruptedDuring(step)) return Next::endRun;
    if (!screenshot.png) {
        with_.console << "Failed to capture screenshot\n";
        step.message = "Failed to capture screenshot";
        if (const auto& cause = screenshot.outcome.cause; !cause.empty()) {
            with_.console << cause << "\n";
            step.message += "\n" + cause;
        }
        // adb's words when it gave any: they say why the phone is out of reach.
        const auto& said = screenshot.outcome.cause;
        end_.cause = causeLine(runrecord::CauseKind::NoScreenshot, said.empty() ? step.message : said);
        showPhoneNotices(screenshot.outcome.notices);
        end_.outcome = RunOutcome::NoScreenshot;
        return Next::endRun;
    }
    // The check looks at the phone's own picture, whatever is sent in its place.
    std::optional<ScreenSignature> signature;
    if (with_.replay) signature = ScreenSignature::fromPng(*screenshot.png);
    screenshot_ = prepareScreenshot(std::move(*screenshot.png), with_.config.screenshot);
    step.screenshotTime = elapsedSince(with_.clock, partStart);  // scaling and encoding included
    const auto app = with_.phone.currentApp();
    replayDecision_ = {};
    if (with_.replay) {
        replayDecision_ = with_.replay->beforeStep(signature, app.name, app.package);
        step.source = replayDecision_.action ? StepSource::Replay : StepSource::Model;
        if (const auto& check = replayDecision_.check) {
            step.check = ScreenCheckFigures{check->layout, check->target, check->content, check->matches()};
        }
    }
    request.push_back(conversation_.userMessage(kScreenshotPlaceholder, app.name));
    showPhoneNotices(screenshot.outcome.notices);
    showPhoneNotices(app.outcome.notices);
    // The picture exactly as the request carries it. screenshot_ keeps it until the next step
    // begins, by which time this one has gone to the trace.
    step.screenshot = screenshot_.bytes;
    step.screenshotMimeType = screenshot_.mimeType;
    step.screenshotWidth = screenshot_.width;
    step.screenshotHeight = screenshot_.height;
    return Next::sameStep;
}

Agent::Next Agent::askModel(const Json& request, StepTrace& step, ActionResult& action) {
    const Config& config = with_.config;
    std::ostream& console = with_.console;
    bool headerShown = false;
    const StreamCallback onPiece = config.enableStreaming ? reasoningPrinter(console, headerShown) : StreamCallback{};
    const InlineImage image{kScreenshotPlaceholder, screenshot_.mimeType, screenshot_.bytes};
    const auto partStart = with_.clock.now();
    ChatResult result = with_.chat.sendChatWithImage(request, image, onPiece);
    step.modelTime = elapsedSince(with_.clock, partStart);
    if (result.reply) {
        step.reasoning = result.reply->reasoning;
        step.reply = result.reply->content;
        step.usage = result.reply->usage;
    }
    if (interruptedDuring(step)) return Next::endRun;

    // A failed request: the console's line, then its cause; the step keeps both as printed. The
    // same refusal step after step ends the run: more steps would only meet it again.
    const bool standing = refusals_.note(result);
    auto failedRequest = [&](std::string line) {
        const auto cause = failureCauseLine(result, config.apiKey);
        // The service's own line says more than ours, when there is one.
        end_.cause = causeLine(runrecord::CauseKind::ModelService, cause ? *cause : line);
        if (cause) line += "\n" + *cause;
        console << line << "\n";
        step.message = std::move(line);
        if (!standing) return Next::nextStep;
        console << kStandingRefusalLine << "\n";
        end_.outcome = RunOutcome::Failed;
        end_.message = step.message;
        end_.standingRefusal = true;
        return Next::endRun;
    };
    if (const auto error = apiErrorText(result)) {
        return failedRequest("API Error: " + *error);
    }
    if (!result.reply || result.reply->content.empty()) return failedRequest("No response from model");
    const platform::ChatReply& response = *result.reply;
    if (!config.enableStreaming && response.reasoning && !response.reasoning->empty()) {
        console << "【思考】" << trimLineBreaks(*response.reasoning) << "\n";
    }

    auto parsed = with_.parse(response.content, response.reasoning);
    // A reply no reader understood goes to the fallback model (when it is switched on).
    auto records = parsed.needsRestatement ? fallback_.restate(response.content) : std::move(parsed.records);
    step.modelTime = elapsedSince(with_.clock, partStart);  // a restatement by the fallback model included
    // Only the last action of a reply is carried out.
    if (records.empty() || !records.back().actionType) {
        console << "No action in the reply\n";
        step.message = "No action in the reply";
        return Next::nextStep;
    }
    action = std::move(records.back());
    return Next::sameStep;
}

Agent::Next Agent::carryOut(ActionResult& action, StepTrace& step, bool replayed) {
    std::ostream& console = with_.console;
    const std::string description = actionDescription(action);
    if (replayed) console << "【重放】";
    console << (action.kind() == ActionKind::Finish ? "【完成】" : "【执行】") << description << "\n\n";
    step.action = tracedAction(action, description);

    // Points are turned into pixels of the phone's screen, whatever size of picture was sent.
    const auto partStart = with_.clock.now();
    const ActionOutcome outcome = with_.executor.execute(action, screenshot_.phoneWidth, screenshot_.phoneHeight);
    step.actionTime = elapsedSince(with_.clock, partStart);
    step.succeeded = outcome.succeeded;
    step.message = outcome.message;
    if (with_.replay) {
        if (outcome.succeeded || action.isFinish) {
            with_.replay->afterStep(action);
        } else {
            with_.replay->stepFailed();
        }
    }
    // The action's own message stays the step's: it was carried out before the stop was noticed.
    if (with_.interrupted()) {
        end_.outcome = RunOutcome::Interrupted;
        return Next::endRun;
    }

    if (action.isFinish) {
        const std::string message = action.message.value_or("Task completed");
        if (finishMessageFile_) {
            auto saved = saveFinishMessage(*finishMessageFile_, message);
            if (!saved) console << finishFileFailure(*finishMessageFile_, saved.error) << "\n";
        }
        end_.outcome = RunOutcome::Finished;
        end_.message = message;
        return Next::endRun;
    }
    if (!outcome.succeeded) {
        console << "Action failed: " << outcome.message << "\n";
        end_.cause = causeLine(runrecord::CauseKind::Action, "Action failed: " + outcome.message);
    }
    showPhoneNotices(outcome.notices);
    return outcome.succeeded ? Next::sameStep : Next::nextStep;
}

void Agent::finishRun() {
    if (with_.replay) with_.replay->endRun(end_.outcome == RunOutcome::Finished);
    end_.endedAt = with_.clock.now();
    end_.totals = totals_;
    with_.trace.endRun(end_);
    // Interrupted, the run ends at once, saying nothing more.
    if (end_.outcome == RunOutcome::Interrupted) return;

    // Only a run the limit ended says so: a finish on the last allowed step is a finish.
    if (end_.outcome == RunOutcome::StepLimit) with_.console << "\n=== MAX STEPS REACHED ===\n";
    if (auto problem = with_.trace.firstError()) with_.console << "Trace error: " << *problem << "\n";
    // Last, so that a caller finds it as the run's last line.
    if (totals_.tokens) with_.console << runrecord::tokenLine(*totals_.tokens);
}

void Agent::showPhoneNotices(const std::vector<std::string>& notices) {
    for (const auto& line : notices) with_.console << line << "\n";
}

std::tm Agent::systemLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

platform::FileResult Agent::saveFinishMessage(const std::string& path, std::string_view message) {
    // A directory chain that could not be made leaves the write to fail with the reason.
    platform::createParentDirectories(path);
    return platform::writeFileAtomic(path, message);
}

std::string Agent::finishFileFailure(std::string_view path, std::string_view reason) {
    return "Warning: cannot write the finish message file " + std::string(path) + ": " + std::string(reason);
}

}  // namespace tapwright

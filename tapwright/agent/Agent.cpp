#include "tapwright/agent/Agent.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/TokenLine.h"
#include "tapwright/agent/Prompts.h"
#include "tapwright/agent/StepRecording.h"
#include "tapwright/chat/ChatModel.h"
#include "tapwright/chat/FailureCause.h"
#include "tapwright/config/Config.h"
#include "tapwright/config/Warnings.h"
#include "tapwright/phone/ActionExecutor.h"
#include "tapwright/phone/Phone.h"

namespace tapwright {

namespace {

using Json = nlohmann::json;

// Compact, non-ASCII kept as UTF-8; invalid bytes become U+FFFD instead of throwing.
std::string compactJSON(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Stands for the current screenshot's data URL in the conversation until the request body is
// written. Control characters keep it apart from any text a task, a screen or a model can produce.
constexpr std::string_view kScreenshotPlaceholder = "\x01tapwright-screenshot\x01";

// Length of the line break that ends `text`, 0 when it ends otherwise.
std::size_t lineBreakSuffix(std::string_view text) {
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (text.size() >= length && platform::lineBreakLengthAt(text, text.size() - length) == length) return length;
    }
    return 0;
}

// Removes line breaks, and nothing else, from both ends.
std::string trimLineBreaks(std::string_view text) {
    while (auto n = platform::lineBreakLengthAt(text, 0)) text.remove_prefix(n);
    while (auto n = lineBreakSuffix(text)) text.remove_suffix(n);
    return std::string(text);
}

std::string pointText(const Point& point) {
    return "[" + std::to_string(point[0]) + ", " + std::to_string(point[1]) + "]";
}

std::string withPoint(std::string_view verb, const std::optional<Point>& point) {
    return point ? std::string(verb) + " " + pointText(*point) : std::string(verb);
}

}  // namespace

Agent::Agent(std::string task, std::optional<std::string> finishMessageFile, Collaborators collaborators)
    : task_(std::move(task)),
      finishMessageFile_(std::move(finishMessageFile)),
      with_(std::move(collaborators)),
      fallback_(with_.chat, with_.config.fallbackEnabled) {}

void Agent::run() {
    const Config& config = with_.config;
    std::ostream& console = with_.console;
    stepNo_ = 0;
    std::optional<ActionResult> lastAction;
    platform::Clock& clock = with_.clock;
    constexpr std::string_view kStopped = "Interrupted";
    totals_ = {};
    RunEnd end;
    end.outcome = RunOutcome::StepLimit;  // unless the loop is left otherwise
    with_.trace.beginRun({task_, config.model, clock.now(), with_.processId});

    while (stepNo_ < config.maxSteps) {
        if (with_.interrupted()) {
            end.outcome = RunOutcome::Interrupted;
            break;
        }
        ++stepNo_;
        StepTrace step;
        step.number = stepNo_;
        const StepRecording recording(with_.trace, step, totals_);

        // Every step starts over from the last committed conversation. Its last picture is only a
        // placeholder, so the copy is small; the previous step's bytes are let go here.
        screenshot_ = {};
        Json working = context_;
        if (isOpeningStep()) {
            working.push_back(systemPromptDic());
        } else {
            removeImageFromLastUserMessage(working);
            if (lastAction) working.push_back(addAssistantMessageWithAction(*lastAction));
        }

        auto partStart = clock.now();
        auto screenshot = with_.phone.screenshot();
        step.screenshotTime = elapsedSince(clock, partStart);
        if (with_.interrupted()) {
            step.message = kStopped;
            end.outcome = RunOutcome::Interrupted;
            break;
        }
        if (!screenshot) {
            console << "Failed to capture screenshot\n";
            step.message = "Failed to capture screenshot";
            if (auto cause = with_.phone.lastFailure(); !cause.empty()) {
                console << cause << "\n";
                step.message += "\n" + cause;
            }
            showPhoneNotices();
            end.outcome = RunOutcome::NoScreenshot;
            break;
        }
        screenshot_ = prepareScreenshot(std::move(*screenshot), config.screenshot);
        step.screenshotTime = elapsedSince(clock, partStart);  // scaling and encoding included
        working.push_back(userMessageDic(kScreenshotPlaceholder));
        showPhoneNotices();
        // The picture exactly as the request carries it. screenshot_ keeps it until the next step
        // begins, by which time this one has gone to the trace.
        step.screenshot = screenshot_.bytes;
        step.screenshotMimeType = screenshot_.mimeType;
        step.screenshotWidth = screenshot_.width;
        step.screenshotHeight = screenshot_.height;

        StreamCallback onPiece;
        bool headerShown = false;
        if (config.enableStreaming) {
            onPiece = [&console, &headerShown](std::string_view piece, bool isReasoning) {
                if (!isReasoning) return;
                if (!headerShown) {
                    console << "【思考】";
                    headerShown = true;
                }
                console << piece;
                console.flush();
            };
        }
        const InlineImage image{kScreenshotPlaceholder, screenshot_.mimeType, screenshot_.bytes};
        partStart = clock.now();
        ChatResult result = with_.chat.sendChatWithImage(working, image, onPiece);
        step.modelTime = elapsedSince(clock, partStart);
        if (result.response) {
            step.reasoning = result.response->reasoning;
            step.reply = result.response->content;
            step.usage = result.response->usage;
        }
        if (with_.interrupted()) {
            step.message = kStopped;
            end.outcome = RunOutcome::Interrupted;
            break;
        }

        if (result.error) {
            console << "API Error: " << result.error->description << "\n";
            if (auto cause = failureCauseLine(result, config.apiKey)) console << *cause << "\n";
            step.message = "API Error: " + result.error->description;
            continue;
        }
        if (!result.response || result.response->content.empty()) {
            console << "No response from model\n";
            if (auto cause = failureCauseLine(result, config.apiKey)) console << *cause << "\n";
            step.message = "No response from model";
            continue;
        }
        const ChatResponse& response = *result.response;
        if (!config.enableStreaming && response.reasoning && !response.reasoning->empty()) {
            console << "【思考】" << trimLineBreaks(*response.reasoning) << "\n";
        }

        auto parsed = with_.parse(response.content, response.reasoning);
        // A reply no reader understood goes to the fallback model (when it is switched on).
        auto records = parsed.needsRestatement ? fallback_.restate(response.content) : std::move(parsed.records);
        step.modelTime = elapsedSince(clock, partStart);  // a restatement by the fallback model included
        if (records.empty()) {
            step.message = "No action in the reply";
            continue;
        }
        // Only the last action of a reply is carried out.
        ActionResult record = std::move(records.back());
        if (!record.actionType) {
            step.message = "No action in the reply";
            continue;
        }

        const std::string description = actionDescription(record);
        console << (record.action == "finish" ? "【完成】" : "【执行】") << description << "\n\n";
        step.action = tracedAction(record, description);

        // Points are turned into pixels of the phone's screen, whatever size of picture was sent.
        partStart = clock.now();
        bool succeeded = with_.executor.execute(record, screenshot_.phoneWidth, screenshot_.phoneHeight);
        step.actionTime = elapsedSince(clock, partStart);
        step.succeeded = succeeded;
        step.message = with_.executor.lastMessage;
        if (with_.interrupted()) {
            end.outcome = RunOutcome::Interrupted;
            break;
        }

        if (record.isFinish) {
            if (finishMessageFile_) {
                auto saved = saveFinishMessage(*finishMessageFile_, record.message.value_or("Task completed"));
                if (!saved) console << finishFileFailure(*finishMessageFile_, saved.error) << "\n";
            }
            end.outcome = RunOutcome::Finished;
            end.message = record.message.value_or("Task completed");
            break;
        }
        if (!succeeded) {
            console << "Action failed: " << with_.executor.lastMessage << "\n";
            showPhoneNotices();
            continue;
        }
        showPhoneNotices();
        context_ = std::move(working);
        lastAction = std::move(record);
    }

    end.endedAt = clock.now();
    end.totals = totals_;
    with_.trace.endRun(end);
    // Interrupted, the run ends at once, saying nothing more.
    if (end.outcome == RunOutcome::Interrupted) return;

    if (!(stepNo_ < config.maxSteps)) console << "\n=== MAX STEPS REACHED ===\n";
    if (auto problem = with_.trace.firstError()) console << "Trace error: " << *problem << "\n";
    // Last, so that a caller finds it as the run's last line.
    if (totals_.tokens) console << platform::tokenLine(*totals_.tokens);
}

void Agent::showPhoneNotices() {
    for (const auto& line : with_.phone.takeNotices()) with_.console << line << "\n";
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

Json Agent::systemPromptDic() const {
    std::tm today = with_.localTime();
    std::array<char, 64> date{};
    std::snprintf(date.data(), date.size(), "%04d年%02d月%02d日", today.tm_year + 1900, today.tm_mon + 1,
                  today.tm_mday);
    auto weekday = kWeekdayNames[static_cast<std::size_t>(((today.tm_wday % 7) + 7) % 7)];

    std::string content;
    content.append(kDatePrefix).append(date.data()).append(" ").append(weekday);
    content.append(kSystemPromptIntro).append(kActionFormatBlock).append("\n").append(kRulesBlock);
    return Json{{"role", "system"}, {"content", std::move(content)}};
}

Json Agent::userMessageDicWithImageData(std::string_view png) const {
    return userMessageDic("data:image/png;base64," + platform::base64Encode(png));
}

Json Agent::userMessageDic(std::string_view imageUrl) const {
    Json imagePart = {{"type", "image_url"}, {"image_url", {{"url", imageUrl}}}};
    std::string text = isOpeningStep() ? task_ + currentScreenAppInfo() : currentScreenAppInfo();
    Json textPart = {{"type", "text"}, {"text", std::move(text)}};
    return Json{{"role", "user"}, {"content", Json::array({std::move(imagePart), std::move(textPart)})}};
}

std::string Agent::currentScreenAppInfo() const {
    Json info = {{"current_app", with_.phone.currentApp()}};
    return (isOpeningStep() ? "\n\n" : "** Screen Info **\n\n") + compactJSON(info);
}

void Agent::removeImageFromLastUserMessage(Json& conversation) {
    if (!conversation.is_array() || conversation.empty()) return;
    Json& last = conversation.back();
    if (!last.is_object() || last.empty()) return;
    auto content = last.find("content");
    if (content == last.end() || !content->is_array()) return;
    Json kept = Json::array();
    for (const auto& part : *content) {
        if (!part.is_object()) return;
        auto type = part.find("type");
        if (type != part.end() && type->is_string() && type->get_ref<const std::string&>() == "text") {
            kept.push_back(part);
        }
    }
    // A message that holds only its image keeps it rather than being emptied.
    if (kept.empty()) return;
    *content = std::move(kept);
}

Json Agent::addAssistantMessageWithAction(const ActionResult& action) {
    std::string text = "\n" + action.think.value_or("") + "\n<lastStepAction>" + action.rawAction.value_or("") +
                       "</lastStepAction>";
    return Json{{"role", "assistant"}, {"content", std::move(text)}};
}

std::string Agent::actionDescription(const ActionResult& action) {
    if (!action.action) return action.rawAction.value_or("未知操作");
    const std::string& name = *action.action;
    auto quoted = [](const std::string& text) { return "\"" + text + "\""; };

    if (name == "Tap") return withPoint("点击", action.element);
    if (name == "Launch") return action.app ? "启动 " + *action.app : "启动应用";
    if (name == "Type") return action.text ? "输入 " + quoted(*action.text) : "输入文本";
    if (name == "Type_Name") return action.text ? "输入人名 " + quoted(*action.text) : "输入人名";
    if (name == "Swipe") {
        return action.start && action.end ? swipeDescription(*action.start, *action.end) : "手指滑动";
    }
    if (name == "Back") return "返回上一页";
    if (name == "Home") return "回到主屏幕";
    if (name == "Wait") return action.duration ? "等待 " + *action.duration : "等待";
    if (name == "Long Press") return withPoint("长按", action.element);
    if (name == "Double Tap") return withPoint("双击", action.element);
    if (name == "Record") return action.message ? "记录: " + *action.message : "记录页面内容";
    if (name == "RecordAndSwipe") {
        if (!action.message) return "记录并滑动";
        std::string text = "记录并前进: " + *action.message;
        if (action.start && action.end) text += "；" + swipeDescription(*action.start, *action.end);
        return text;
    }
    if (name == "Interact") return "等待用户交互";
    if (name == "Take_over") return action.message ? "需要用户接管: " + *action.message : "需要用户接管";
    if (name == "finish") return action.message ? "完成任务 - " + *action.message : "完成任务";
    return name;
}

std::string Agent::swipeDescription(const Point& start, const Point& end) {
    // Wide arithmetic: coordinates come from model text and may be anywhere in the 64-bit range.
    __extension__ using Wide = __int128;
    const auto [sx, sy] = start;
    const auto [ex, ey] = end;
    Wide dx = Wide{ex} - sx;
    Wide dy = Wide{ey} - sy;
    Wide ax = dx < 0 ? -dx : dx;
    Wide ay = dy < 0 ? -dy : dy;

    if (ax == 0 || (ay >= 1 && 3 * ax < ay)) {
        return std::string(dy < 0 ? "手指从下向上滑动 [" : "手指从上向下滑动 [") + std::to_string(sy) + " -> " +
               std::to_string(ey) + "]";
    }
    if (ay == 0 || 3 * ay < ax) {
        return std::string(dx < 0 ? "手指从右向左滑动 [" : "手指从左向右滑动 [") + std::to_string(sx) + " -> " +
               std::to_string(ex) + "]";
    }
    return "手指滑动 [" + std::to_string(sx) + "," + std::to_string(sy) + "] → [" + std::to_string(ex) + "," +
           std::to_string(ey) + "]";
}

std::pair<double, double> Agent::pngSize(std::string_view bytes) {
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), all big-endian.
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    constexpr std::size_t kHeaderEnd = 24;
    if (bytes.size() < kHeaderEnd || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") return {0, 0};
    auto readU32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {static_cast<double>(readU32(16)), static_cast<double>(readU32(20))};
}

}  // namespace tapwright

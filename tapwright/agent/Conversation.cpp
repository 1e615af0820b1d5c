/*
 * Builds each step's request from the committed conversation, and commits it once the step's
 * action was carried out. The opening request starts with a dated system prompt. Later requests
 * strip the picture from the previous user message and replay the committed action as an assistant
 * message, after which the caller appends userMessage.
 */
#include "tapwright/agent/Conversation.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/JsonSplice.h"
#include "tapwright/agent/Prompts.h"

namespace tapwright {

using Json = nlohmann::json;

Json Conversation::nextRequest(const std::function<std::tm()>& today) const {
    Json request = committed_;
    if (isOpening()) {
        request.push_back(systemMessage(today()));
    } else {
        // Only the newest picture is sent: the previous step's image part goes, and its text
        // stays.
        removeImageFromLastUserMessage(request);
        if (lastAction_) request.push_back(assistantMessage(*lastAction_));
    }
    return request;
}

Json Conversation::userMessage(std::string_view imageUrl, std::string_view currentApp) const {
    Json imagePart = {{"type", "image_url"}, {"image_url", {{"url", imageUrl}}}};
    // The task text is sent once, in the opening message; later messages carry only the screen
    // info.
    std::string text = isOpening() ? task_ + screenInfo(currentApp) : screenInfo(currentApp);
    Json textPart = {{"type", "text"}, {"text", std::move(text)}};
    return Json{{"role", "user"}, {"content", Json::array({std::move(imagePart), std::move(textPart)})}};
}

void Conversation::commit(Json request, ActionResult action) {
    committed_ = std::move(request);
    lastAction_ = std::move(action);
}

std::string Conversation::screenInfo(std::string_view currentApp) const {
    Json info = {{"current_app", currentApp}};
    // On the opening step the JSON follows the task after a blank line; on later steps it stands
    // under its own header.
    return (isOpening() ? "\n\n" : "** Screen Info **\n\n") + platform::dumpJson(info);
}

Json Conversation::systemMessage(const std::tm& today) {
    std::array<char, 64> date{};
    std::snprintf(date.data(), date.size(), "%04d年%02d月%02d日", today.tm_year + 1900, today.tm_mon + 1,
                  today.tm_mday);
    // Reduced into 0..6, so an out-of-range tm_wday still indexes the table; -1 becomes 6.
    auto weekday = kWeekdayNames[static_cast<std::size_t>(((today.tm_wday % 7) + 7) % 7)];

    std::string content;
    content.append(kDatePrefix).append(date.data()).append(" ").append(weekday);
    content.append(kSystemPromptIntro).append(kActionFormatBlock).append("\n").append(kRulesBlock);
    return Json{{"role", "system"}, {"content", std::move(content)}};
}

Json Conversation::assistantMessage(const ActionResult& action) {
    // A missing reasoning or raw action becomes empty text, so the tags are still present.
    std::string text = "\n" + action.think.value_or("") + "\n<lastStepAction>" + action.rawAction.value_or("") +
                       "</lastStepAction>";
    return Json{{"role", "assistant"}, {"content", std::move(text)}};
}

void Conversation::removeImageFromLastUserMessage(Json& conversation) {
    if (!conversation.is_array() || conversation.empty()) return;
    Json& last = conversation.back();
    if (!last.is_object() || last.empty()) return;
    auto content = last.find("content");
    if (content == last.end() || !content->is_array()) return;
    Json kept = Json::array();
    for (const auto& part : *content) {
        // Any part that is not an object leaves the message exactly as it was, rather than partly
        // filtered.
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

}  // namespace tapwright

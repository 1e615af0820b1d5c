#pragma once
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tapwright/parsing/ActionResult.h"

namespace tapwright {

// The conversation with the vision model: what has been committed so far, and the messages each
// step adds to a working copy of it. A step's copy is committed only when its action was carried
// out, so a failed step is retried from the same conversation. "Opening" is a step taken while
// nothing has been committed yet.
class Conversation {
public:
    explicit Conversation(std::string task) : task_(std::move(task)) {}

    // The committed conversation with the next step's leading message: the system prompt dated
    // by `today` (asked only then) on the opening step; afterwards the last picture dropped and the committed action
    // replayed as the assistant's message.
    nlohmann::json nextRequest(const std::function<std::tm()>& today) const;
    // The user message of the step: `imageUrl` as the picture's URL, then the task (opening step
    // only) and what is known of the screen.
    nlohmann::json userMessage(std::string_view imageUrl, std::string_view currentApp) const;
    // The step's messages become the conversation; `action` is replayed on the next step.
    void commit(nlohmann::json request, ActionResult action);

    const std::string& task() const { return task_; }
    const nlohmann::json& messages() const { return committed_; }
    bool isOpening() const { return committed_.empty(); }

    static nlohmann::json systemMessage(const std::tm& today);
    static nlohmann::json assistantMessage(const ActionResult& action);
    // Leaves only the text parts of the last message, unless that would leave nothing.
    static void removeImageFromLastUserMessage(nlohmann::json& conversation);

private:
    std::string screenInfo(std::string_view currentApp) const;

    std::string task_;
    nlohmann::json committed_ = nlohmann::json::array();
    std::optional<ActionResult> lastAction_;
};

}  // namespace tapwright

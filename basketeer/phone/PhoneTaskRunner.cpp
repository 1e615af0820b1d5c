/*
 * Helpers on TaskResult: reading one member of a structured finish message, and rendering a result
 * as one JSON line for failure messages.
 */
#include "basketeer/phone/PhoneTaskRunner.h"

#include "platform/JsonSplice.h"

namespace basketeer {

const nlohmann::json* TaskResult::finishMember(std::string_view key) const {
    // Gives nothing when there is no finish message, when it is kept as text, or when it is JSON
    // but not an object. The returned pointer points inside this result.
    const auto* object = finish ? std::get_if<nlohmann::json>(&*finish) : nullptr;
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto member = object->find(std::string(key));
    return member == object->end() ? nullptr : &*member;
}

std::string describeResult(const TaskResult& result) {
    nlohmann::json parts = nlohmann::json::object();
    if (result.error) parts["error"] = *result.error;
    if (result.finish) std::visit([&](const auto& message) { parts["finish"] = message; }, *result.finish);
    if (result.rawOutput) parts["raw_output"] = *result.rawOutput;
    if (result.record) parts["record"] = *result.record;
    // Objects keep their keys sorted; invalid UTF-8 from the agent's output must not throw.
    return platform::dumpJson(parts);
}

}  // namespace basketeer

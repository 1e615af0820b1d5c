#include "basketeer/phone/PhoneTaskRunner.h"

namespace basketeer {

const nlohmann::json* TaskResult::finishMember(std::string_view key) const {
    const auto* object = finish ? std::get_if<nlohmann::json>(&*finish) : nullptr;
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto member = object->find(std::string(key));
    return member == object->end() ? nullptr : &*member;
}

std::string describeResult(const TaskResult& result) {
    nlohmann::json dictionary = nlohmann::json::object();
    if (result.error) dictionary["error"] = *result.error;
    if (result.finish) std::visit([&](const auto& message) { dictionary["finish"] = message; }, *result.finish);
    if (result.rawOutput) dictionary["raw_output"] = *result.rawOutput;
    if (result.record) dictionary["record"] = *result.record;
    // Objects keep their keys sorted; invalid UTF-8 from the agent's output must not throw.
    return dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace basketeer

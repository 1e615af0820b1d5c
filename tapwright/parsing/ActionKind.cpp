/*
 * Turns an action name from the model's text into its ActionKind by comparing it byte for byte
 * against a fixed table, so the lookup is case-sensitive and anything unlisted comes out Unknown.
 */
#include "tapwright/parsing/ActionKind.h"

#include <utility>

namespace tapwright {

ActionKind actionKind(std::string_view name) {
    // Spellings are kept as the model writes them: spaces in "Double Tap", underscores in
    // "Type_Name", and lowercase "finish".
    static constexpr std::pair<std::string_view, ActionKind> kNames[] = {
        {"Launch", ActionKind::Launch},
        {"Tap", ActionKind::Tap},
        {"Type", ActionKind::Type},
        {"Type_Name", ActionKind::TypeName},
        {"Swipe", ActionKind::Swipe},
        {"Back", ActionKind::Back},
        {"Home", ActionKind::Home},
        {"Double Tap", ActionKind::DoubleTap},
        {"Long Press", ActionKind::LongPress},
        {"Wait", ActionKind::Wait},
        {"Take_over", ActionKind::TakeOver},
        {"Record", ActionKind::Record},
        {"RecordAndSwipe", ActionKind::RecordAndSwipe},
        {"Call_API", ActionKind::CallAPI},
        {"Interact", ActionKind::Interact},
        {"finish", ActionKind::Finish},
    };
    for (const auto& [spelled, kind] : kNames)
        if (spelled == name) return kind;
    // An empty name also lands here, since no table entry is empty.
    return ActionKind::Unknown;
}

}  // namespace tapwright

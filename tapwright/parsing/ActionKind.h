#pragma once
#include <string_view>

namespace tapwright {

// The actions the model is told about and the executor carries out, "finish" among them. Every
// other name, and a name in other letter case ("tap", "Finish"), is Unknown: the model's text is
// matched exactly.
enum class ActionKind {
    Launch,
    Tap,
    Type,
    TypeName,
    Swipe,
    Back,
    Home,
    DoubleTap,
    LongPress,
    Wait,
    TakeOver,
    Record,
    RecordAndSwipe,
    CallAPI,
    Interact,
    Finish,
    Unknown,
};

// The kind an action name stands for, as the model writes it ("Long Press", "Type_Name", "finish").
ActionKind actionKind(std::string_view name);

}  // namespace tapwright

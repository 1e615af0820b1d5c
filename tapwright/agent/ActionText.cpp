/*
 * Turns parsed actions into the one-line Chinese wording that the console and the trace show, and
 * trims line breaks from the ends of the model's reasoning. actionDescription picks a wording by
 * action kind and fills in whatever fields the action carries. It hands swipes to
 * swipeDescription, which names a direction when one axis clearly dominates.
 */
#include "tapwright/agent/ActionText.h"

#include "platform/Text.h"

namespace tapwright {

namespace {

// Length of the line break that ends `text`, 0 when it ends otherwise.
std::size_t lineBreakSuffix(std::string_view text) {
    // Shorter lengths are tried first, and a length counts only when the break found there reaches
    // exactly to the end, so breaks of up to three bytes are removed without cutting into what
    // comes before them.
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (text.size() >= length && platform::lineBreakLengthAt(text, text.size() - length) == length) return length;
    }
    return 0;
}

std::string pointText(const Point& point) {
    return "[" + std::to_string(point[0]) + ", " + std::to_string(point[1]) + "]";
}

std::string withPoint(std::string_view verb, const std::optional<Point>& point) {
    return point ? std::string(verb) + " " + pointText(*point) : std::string(verb);
}

}  // namespace

std::string trimLineBreaks(std::string_view text) {
    while (auto n = platform::lineBreakLengthAt(text, 0)) text.remove_prefix(n);
    while (auto n = lineBreakSuffix(text)) text.remove_suffix(n);
    return std::string(text);
}

std::string actionDescription(const ActionResult& action) {
    // Without an action name the model's raw action text is shown, or a fixed 'unknown' wording
    // when that is missing too; this check also keeps the dereference after the switch valid.
    if (!action.action) return action.rawAction.value_or("未知操作");
    auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    auto swipe = [&] { return swipeDescription(*action.start, *action.end); };
    const bool hasSwipe = action.start && action.end;

    switch (action.kind()) {
        case ActionKind::Tap: return withPoint("点击", action.element);
        case ActionKind::Launch: return action.app ? "启动 " + *action.app : "启动应用";
        case ActionKind::Type: return action.text ? "输入 " + quoted(*action.text) : "输入文本";
        case ActionKind::TypeName: return action.text ? "输入人名 " + quoted(*action.text) : "输入人名";
        case ActionKind::Swipe: return hasSwipe ? swipe() : "手指滑动";
        case ActionKind::Back: return "返回上一页";
        case ActionKind::Home: return "回到主屏幕";
        case ActionKind::Wait: return action.duration ? "等待 " + *action.duration : "等待";
        case ActionKind::LongPress: return withPoint("长按", action.element);
        case ActionKind::DoubleTap: return withPoint("双击", action.element);
        case ActionKind::Record: return action.message ? "记录: " + *action.message : "记录页面内容";
        case ActionKind::RecordAndSwipe:
            if (!action.message) return "记录并滑动";
            // With a message, the swipe is appended after a full-width semicolon only when both
            // points are present.
            return "记录并前进: " + *action.message + (hasSwipe ? "；" + swipe() : "");
        case ActionKind::Interact: return "等待用户交互";
        case ActionKind::TakeOver: return action.message ? "需要用户接管: " + *action.message : "需要用户接管";
        case ActionKind::Finish: return action.message ? "完成任务 - " + *action.message : "完成任务";
        // These kinds have no wording of their own and fall through to the action's name as given.
        case ActionKind::CallAPI:
        case ActionKind::Unknown: break;
    }
    return *action.action;
}

std::string swipeDescription(const Point& start, const Point& end) {
    // Wide arithmetic: coordinates come from model text and may be anywhere in the 64-bit range.
    __extension__ using Wide = __int128;
    const auto [sx, sy] = start;
    const auto [ex, ey] = end;
    Wide dx = Wide{ex} - sx;
    Wide dy = Wide{ey} - sy;
    Wide ax = dx < 0 ? -dx : dx;
    Wide ay = dy < 0 ? -dy : dy;

    // Vertical when nothing moves sideways or the vertical distance is more than three times the
    // horizontal one. Start [500, 1500] and end [520, 300] give ax 20 and ay 1200; 60 < 1200, so
    // the wording is bottom-to-top [1500 -> 300]. A zero-length swipe also lands here, worded
    // top-to-bottom since dy is not negative.
    if (ax == 0 || (ay >= 1 && 3 * ax < ay)) {
        return std::string(dy < 0 ? "手指从下向上滑动 [" : "手指从上向下滑动 [") + std::to_string(sy) + " -> " +
               std::to_string(ey) + "]";
    }
    // Horizontal by the same threefold rule; a ratio of three or less, such as ax 300 and ay 100,
    // falls through to the wording with both points.
    if (ay == 0 || 3 * ay < ax) {
        return std::string(dx < 0 ? "手指从右向左滑动 [" : "手指从左向右滑动 [") + std::to_string(sx) + " -> " +
               std::to_string(ex) + "]";
    }
    return "手指滑动 [" + std::to_string(sx) + "," + std::to_string(sy) + "] → [" + std::to_string(ex) + "," +
           std::to_string(ey) + "]";
}

}  // namespace tapwright

#pragma once
#include <string>
#include <string_view>

#include "tapwright/parsing/ActionResult.h"

namespace tapwright {

// How the console words an action, in the user's language: "点击 [500, 300]", "返回上一页", ...
// The same line goes to the trace as the action's description.
std::string actionDescription(const ActionResult& action);
// The direction of a swipe when it is mostly along one axis, otherwise both points.
std::string swipeDescription(const Point& start, const Point& end);
// The model's reasoning as the console shows it after "【思考】": line breaks removed from both
// ends, and nothing else.
std::string trimLineBreaks(std::string_view text);

}  // namespace tapwright

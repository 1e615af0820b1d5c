/*
 * Offers the phone as MCP tools. definitions publishes each tool's name, description, JSON schema
 * and annotations; table maps the same names to member functions; call wraps the raw arguments in
 * an Arguments reader and dispatches. Each tool first reads and checks its arguments and returns a
 * failure with the first problem found. It then opens the phone through with_.phones, acts, and
 * turns the outcome into a CallToolResult whose text ends with the phone's notices. Screen sizes
 * learned from screenshots are cached per serial in screens_ and reused by the point tools.
 * run_task drives the full agent, sending its confirmations and take-over requests to the client
 * as elicitation questions and each step as progress.
 */
#include "tapwright/mcp/PhoneTools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Terminal.h"
#include "platform/Text.h"
#include "runrecord/RunRecord.h"
#include "tapwright/agent/Agent.h"
#include "tapwright/agent/StepScreenshot.h"
#include "tapwright/config/Config.h"
#include "tapwright/phone/ADBClient.h"
#include "tapwright/phone/ActionExecutor.h"
#include "tapwright/phone/AppTable.h"
#include "tapwright/trace/TraceWriter.h"

namespace tapwright::mcp {

namespace {

// Shared wording of the coordinate system, spliced into tool descriptions and into the screenshot
// text so the client sees one definition.
constexpr std::string_view kGrid =
    "on a 0-999 grid over the screen, whatever its size in pixels: (0, 0) is the top-left corner, "
    "(999, 999) the bottom-right; x goes across, y down";

// Nobody answers at a terminal here: standard input carries the protocol. The executor asks the
// client instead (askThrough); this only keeps it from ever reading the protocol's input.
class NoAnswers final : public platform::LineReader {
public:
    // Always reports no line, so any prompt the executor would make at a terminal gets no answer.
    std::optional<std::string> readLine(std::size_t) override { return std::nullopt; }
};

Json textItem(std::string_view text) { return {{"type", "text"}, {"text", text}}; }

// The minimal CallToolResult: one text item and the isError flag, which is false by default.
Json result(std::string_view text, bool isError = false) {
    return {{"content", Json::array({textItem(text)})}, {"isError", isError}};
}

Json failure(std::string_view text) { return result(text, true); }

// The phone's notices after the tool's own text, one line each.
std::string withNotices(std::string text, const std::vector<std::string>& notices) {
    // Each notice starts a new line; with no notices the text comes back unchanged.
    for (const auto& line : notices) text += "\n" + line;
    return text;
}

// Characters, not bytes: what a user counts in the text typed.
std::size_t characters(std::string_view text) {
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx): "héllo" is 6 bytes but 5
    // characters, because the second byte of é is not counted.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string size(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Hands each step to the run's trace (when one is kept) and to the client as progress.
class ProgressTrace final : public RunTrace {
public:
    ProgressTrace(RunTrace& inner, ToolCall& call, std::int64_t maxSteps)
        : inner_(inner), call_(call), maxSteps_(maxSteps) {}

    void beginRun(const RunStart& start) override { inner_.beginRun(start); }
    void recordStep(const StepTrace& step) override {
        // Progress is the step number over the step limit, so step 3 of 50 is sent as progress 3
        // with total 50. Without a progress token the call sends nothing.
        inner_.recordStep(step);
        std::string text = "Step " + std::to_string(step.number) + ": ";
        if (step.action) {
            text += step.action->description;
            // A failed action carries its reason; a step without an action shows only its message.
            if (!step.succeeded && !step.message.empty()) text += " (failed: " + step.message + ")";
        } else {
            text += step.message;
        }
        // Kept so runTask can say why a run ended when the end itself carries no message.
        lastMessage_ = step.message;
        call_.progress(static_cast<double>(step.number), static_cast<double>(maxSteps_), text);
    }
    void endRun(const RunEnd& end) override {
        inner_.endRun(end);
        // Copied so runTask can read the outcome and totals after agent.run returns.
        end_ = end;
    }
    std::optional<std::string> firstError() const override { return inner_.firstError(); }

    const RunEnd& end() const { return end_; }
    const std::string& lastMessage() const { return lastMessage_; }

private:
    RunTrace& inner_;
    ToolCall& call_;
    std::int64_t maxSteps_;
    RunEnd end_;
    std::string lastMessage_;
};

// The form the client's user fills in to approve a sensitive operation; accepted below checks its
// confirm field.
const Json kConfirmSchema = {
    {"type", "object"},
    {"properties",
     {{"confirm",
       {{"type", "boolean"}, {"title", "Go ahead"}, {"description", "Let the agent carry out this operation"}}}}},
    {"required", {"confirm"}}};

const Json kTakeOverSchema = {
    {"type", "object"},
    {"properties",
     {{"done", {{"type", "boolean"}, {"title", "Done"}, {"description", "I have done this on the phone"}}}}},
    {"required", {"done"}}};

// Accepted, with the one boolean the schema asks for set to true.
bool accepted(const std::optional<Json>& answer, const char* field) {
    // Only an accept counts, and only with the field exactly true.
    // {"action":"accept","content":{"confirm":true}} passes; a decline, a missing field, false,
    // the string "true" or no answer at all do not.
    if (!answer || !answer->is_object() || answer->value("action", "") != "accept") return false;
    const auto content = answer->find("content");
    return content != answer->end() && content->is_object() && content->value(field, Json(false)) == Json(true);
}

}  // namespace

std::optional<std::vector<AttachedDevice>> parseDeviceList(std::string_view output) {
    // Lines before the header line are ignored; without a header the output is not taken as a
    // device list, and nullopt is returned.
    const auto lines = platform::split(output, "\n");
    auto header = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.starts_with("List of devices attached"); });
    if (header == lines.end()) return std::nullopt;
    std::vector<AttachedDevice> devices;
    for (auto line = header + 1; line != lines.end(); ++line) {
        std::istringstream words(*line);
        AttachedDevice device;
        // Lines with fewer than two words, such as the empty one after the final newline, are
        // skipped. For example, "abc123 device usb:1 model:X1" gives serial abc123, state device
        // and model X1.
        if (!(words >> device.serial >> device.state)) continue;
        for (std::string word; words >> word;)
            if (word.starts_with("model:")) device.model = word.substr(6);
        devices.push_back(std::move(device));
    }
    return devices;
}

// The call's arguments, read one by one against what the tool expects; the first problem is kept.
class PhoneTools::Arguments {
public:
    explicit Arguments(const Json& json) : json_(json) {}

    std::optional<std::string> text(const std::string& name, bool required) {
        const auto value = find(name, required);
        if (!value) return std::nullopt;
        // A wrong type is reported and nothing is returned; the comma expression keeps the failure
        // and the return on one line.
        if (!value->is_string()) return fail("Argument " + name + " must be a string"), std::nullopt;
        return value->get<std::string>();
    }
    std::optional<std::int64_t> integer(const std::string& name, std::int64_t min, std::int64_t max, bool required) {
        const auto value = find(name, required);
        if (!value) return std::nullopt;
        std::optional<std::int64_t> number;
        if (value->is_number_integer()) {
            // A non-negative value above max becomes max + 1 before the signed read, so a huge
            // unsigned number fails the range check instead of wrapping to a negative value.
            number = value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(max)
                         ? max + 1
                         : value->get<std::int64_t>();
        } else if (value->is_number_float() && std::trunc(value->get<double>()) == value->get<double>() &&
                   std::abs(value->get<double>()) < 1e15) {
            number = static_cast<std::int64_t>(value->get<double>());
        }
        // A string, boolean or any other type leaves number empty and fails with the same range
        // message as an out-of-range value.
        if (!number || *number < min || *number > max) {
            fail("Argument " + name + " must be a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max));
            return std::nullopt;
        }
        return number;
    }
    std::optional<bool> flag(const std::string& name) {
        const auto value = find(name, false);
        if (!value) return std::nullopt;
        if (!value->is_boolean()) return fail("Argument " + name + " must be true or false"), std::nullopt;
        return value->get<bool>();
    }
    // An absent device yields the empty serial, which the tools pass on unchanged to with_.phones.
    std::string device() { return text("device", false).value_or(""); }
    // A point on the grid, from the two arguments named.
    std::optional<Point> point(const std::string& x, const std::string& y) {
        // Both coordinates are read before checking, so when x and y are both missing only the
        // first problem, about x, is reported.
        auto across = integer(x, 0, 999, true);
        auto down = integer(y, 0, 999, true);
        if (!across || !down) return std::nullopt;
        return Point{*across, *down};
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::optional<Json> find(const std::string& name, bool required) {
        const auto value = json_.find(name);
        // Null counts as absent, so an explicit null for an optional argument takes its default.
        if (value == json_.end() || value->is_null()) {
            if (required) fail("Missing argument: " + name);
            return std::nullopt;
        }
        return *value;
    }
    void fail(std::string why) {
        // Only the first failure is kept; later checks still run but cannot overwrite it.
        if (error_.empty()) error_ = std::move(why);
    }

    const Json& json_;
    std::string error_;
};

PhoneTools::PhoneTools(Setup setup) : with_(std::move(setup)) {}

namespace {

const Json kDevice = {{"type", "string"},
                      {"description",
                       "Serial of the phone, as list_devices shows it. May be left out when one phone is attached "
                       "or config.ini names one (PHONE_AGENT_DEVICE)."}};

Json gridNumber(std::string_view what) {
    return {{"type", "integer"}, {"minimum", 0}, {"maximum", 999}, {"description", std::string(what)}};
}

Json schema(Json properties, std::vector<std::string> required) {
    // Every tool accepts the optional device argument, which is added here to its properties.
    properties["device"] = kDevice;
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    // Tools without required arguments leave out the required key rather than sending an empty
    // list.
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

Json annotations(std::string_view title, bool changesPhone, bool openWorld = false) {
    // Read-only tools are marked idempotent and non-destructive; tools that change the phone are
    // marked the other way.
    return {{"title", title},
            {"readOnlyHint", !changesPhone},
            {"destructiveHint", changesPhone},
            {"idempotentHint", !changesPhone},
            {"openWorldHint", openWorld}};
}

Json tool(std::string_view name, std::string_view title, std::string description, Json inputSchema, Json notes) {
    return {{"name", name},
            {"title", title},
            {"description", std::move(description)},
            {"inputSchema", std::move(inputSchema)},
            {"annotations", std::move(notes)}};
}

Json pointTool(std::string_view name, std::string_view title, std::string_view what) {
    // The three single-point gestures share one description pattern and a required x, y pair on
    // the grid.
    return tool(name, title,
                std::string(what) + " at the point (x, y) given " + std::string(kGrid) +
                    ". Take a screenshot first to see where things are.",
                schema({{"x", gridNumber("Across, 0 (left edge) to 999 (right edge)")},
                        {"y", gridNumber("Down, 0 (top edge) to 999 (bottom edge)")}},
                       {"x", "y"}),
                annotations(title, true));
}

}  // namespace

Json PhoneTools::definitions() const {
    return Json::array({
        tool("list_devices", "List devices",
             "Lists the Android devices adb sees: serial, state (\"device\" when ready) and model name.",
             schema(Json::object(), {}), annotations("List devices", false)),
        tool("screenshot", "Screenshot",
             "Takes a screenshot of the phone. Returns the image and a line giving its size and how points on "
             "the 0-999 grid of the tap, swipe and other tools map to it.",
             schema({{"format",
                      {{"type", "string"},
                       {"enum", {"png", "jpeg"}},
                       {"description", "Image format; the agent's screenshot settings when left out"}}},
                     {"max_side",
                      {{"type", "integer"},
                       {"minimum", 0},
                       {"description", "Scale the image down so that its longer side has at most this many "
                                       "pixels (0: full size)"}}}},
                    {}),
             annotations("Screenshot", false)),
        pointTool("tap", "Tap", "Taps the screen once"),
        pointTool("double_tap", "Double tap", "Taps the screen twice in quick succession"),
        pointTool("long_press", "Long press", "Presses and holds for about three seconds"),
        tool("swipe", "Swipe",
             "Swipes from (x1, y1) to (x2, y2), points " + std::string(kGrid) +
                 ". Swiping up (y2 < y1) scrolls the content down.",
             schema({{"x1", gridNumber("Start, across")},
                     {"y1", gridNumber("Start, down")},
                     {"x2", gridNumber("End, across")},
                     {"y2", gridNumber("End, down")}},
                    {"x1", "y1", "x2", "y2"}),
             annotations("Swipe", true)),
        tool("press_key", "Press key", "Presses a key: back, home or enter.",
             schema({{"key", {{"type", "string"}, {"enum", {"back", "home", "enter"}}}}}, {"key"}),
             annotations("Press key", true)),
        tool("type_text", "Type text",
             "Types text into the focused field through the ADB Keyboard: any language (Chinese, Hebrew, "
             "emoji), any length, exactly as given. Tap the field first. The phone's own keyboard is switched "
             "back afterwards.",
             schema({{"text", {{"type", "string"}, {"description", "The text to type"}}},
                     {"clear",
                      {{"type", "boolean"},
                       {"description", "Empty the field first (default true); false types after what it holds"}}}},
                    {"text"}),
             annotations("Type text", true)),
        tool("launch_app", "Launch app",
             "Starts an app by its display name as tapwright's app table knows it (\"微信\", \"WeChat\", "
             "\"Chrome\", \"山姆会员商店\", ...) or by its Android package name (com.example.app).",
             schema({{"app", {{"type", "string"}, {"description", "Display name or package name"}}}}, {"app"}),
             annotations("Launch app", true)),
        tool("current_app", "Current app",
             "Names the app in the foreground, by its display name; \"System Home\" for the home screen or an "
             "app tapwright does not know.",
             schema(Json::object(), {}), annotations("Current app", false)),
        tool("run_task", "Run task",
             "Has tapwright's own agent carry out a task on the phone with its configured vision model, step by "
             "step (screenshot, model, action) until it finishes or reaches the step limit. Reports each step "
             "as progress. Sensitive actions (payments and the like) are confirmed by the user when this client "
             "can ask; otherwise they are refused. Returns the outcome, the finish message, the text recorded "
             "from pages and the trace folder.",
             schema({{"task", {{"type", "string"}, {"description", "What to do, in natural language"}}},
                     {"max_steps",
                      {{"type", "integer"},
                       {"minimum", 1},
                       {"maximum", 1000},
                       {"description", "Step limit (default: PHONE_AGENT_MAX_STEPS of config.ini)"}}}},
                    {"task"}),
             annotations("Run task", true, true)),
    });
}

const std::map<std::string_view, PhoneTools::Tool, std::less<>>& PhoneTools::table() {
    // Built once, on first use. std::less<> allows lookup by string_view without building a
    // std::string. The names must match those in definitions, since has and call consult only this
    // table.
    static const std::map<std::string_view, Tool, std::less<>> tools = {
        {"list_devices", &PhoneTools::listDevices}, {"screenshot", &PhoneTools::screenshot},
        {"tap", &PhoneTools::tap},                   {"double_tap", &PhoneTools::doubleTap},
        {"long_press", &PhoneTools::longPress},      {"swipe", &PhoneTools::swipe},
        {"press_key", &PhoneTools::pressKey},        {"type_text", &PhoneTools::typeText},
        {"launch_app", &PhoneTools::launchApp},      {"current_app", &PhoneTools::currentApp},
        {"run_task", &PhoneTools::runTask},
    };
    return tools;
}

bool PhoneTools::has(std::string_view name) const { return table().contains(name); }

Json PhoneTools::call(std::string_view name, const Json& arguments, ToolCall& call) {
    const auto tool = table().find(name);
    // An unknown name yields a failure result, not an exception.
    if (tool == table().end()) return failure("Unknown tool: " + std::string(name));
    Arguments args(arguments);
    return (this->*tool->second)(args, call);
}

Json PhoneTools::listDevices(Arguments& args, ToolCall&) {
    // Here the device argument filters the listing rather than choosing a phone.
    const auto serial = args.device();
    if (!args.ok()) return failure(args.error());
    auto listed = with_.phones.devices();
    if (!listed.devices) return failure("Could not list the devices: " + listed.cause);
    Json devices = Json::array();
    std::string text;
    for (const auto& device : *listed.devices) {
        // With a serial given, only the matching device is listed.
        if (!serial.empty() && device.serial != serial) continue;
        devices.push_back({{"serial", device.serial}, {"state", device.state}, {"model", device.model}});
        text += device.serial + "\t" + device.state + (device.model.empty() ? "" : "\t" + device.model) + "\n";
    }
    // An empty list still succeeds, with text saying which device was not found.
    if (devices.empty()) text = serial.empty() ? "No device attached" : "No device " + serial + " attached";
    // The trim drops the last row's trailing newline; structuredContent carries the same rows as
    // data.
    auto answer = result(platform::trim(text));
    answer["structuredContent"] = {{"devices", devices}};
    return answer;
}

Json PhoneTools::screenshot(Arguments& args, ToolCall&) {
    const auto serial = args.device();
    auto settings = with_.config.screenshot;
    // Format and max_side override the configured screenshot settings for this call only.
    if (auto format = args.text("format", false)) {
        if (*format == "png") settings.format = platform::ImageFormat::Png;
        else if (*format == "jpeg") settings.format = platform::ImageFormat::Jpeg;
        else return failure("Argument format must be \"png\" or \"jpeg\"");
    }
    // Bounded by the uint32 maximum so the cast below cannot truncate; per the schema, 0 means
    // full size.
    if (auto maxSide = args.integer("max_side", 0, std::numeric_limits<std::uint32_t>::max(), false))
        settings.maxSide = static_cast<std::uint32_t>(*maxSide);
    if (!args.ok()) return failure(args.error());

    const auto phone = with_.phones.open(serial);
    auto shot = phone->screenshot();
    if (!shot.png) {
        std::string text = "Failed to capture screenshot";
        if (!shot.outcome.cause.empty()) text += ": " + shot.outcome.cause;
        return failure(withNotices(text, shot.outcome.notices));
    }
    const auto sent = prepareScreenshot(std::move(*shot.png), settings);
    // Remembers the real screen size for the point tools; a size that could not be read leaves any
    // earlier entry in place.
    if (sent.phoneWidth > 0 && sent.phoneHeight > 0) screens_[serial] = {sent.phoneWidth, sent.phoneHeight};
    // The mapping uses the size of the image sent, not the phone's: for a 540-pixel-wide image,
    // pixel 270 is grid point 270 * 1000 / 540 = 500.
    std::string text = "Screenshot " + size(sent.width, sent.height) + " pixels (" + std::string(sent.mimeType) +
                       "); the phone's screen is " + size(sent.phoneWidth, sent.phoneHeight) +
                       " pixels. The tap, swipe and other tools take points " + std::string(kGrid) +
                       ": the image's pixel (px, py) is grid point (px * 1000 / " + std::to_string(sent.width) +
                       ", py * 1000 / " + std::to_string(sent.height) + ").";
    return {{"content",
             Json::array({{{"type", "image"},
                           {"data", platform::base64Encode(sent.bytes)},
                           {"mimeType", std::string(sent.mimeType)}},
                          textItem(withNotices(text, shot.outcome.notices))})},
            {"isError", false}};
}

std::optional<std::pair<std::int64_t, std::int64_t>> PhoneTools::screenSize(const std::string& serial, Phone& phone,
                                                                            std::string& cause) {
    // A size cached from an earlier screenshot is used when present; otherwise a screenshot is
    // taken only to measure the screen.
    if (auto known = screens_.find(serial); known != screens_.end()) return known->second;
    auto shot = phone.screenshot();
    if (!shot.png) {
        cause = "The screen's size is not known: no screenshot could be taken";
        if (!shot.outcome.cause.empty()) cause += ": " + shot.outcome.cause;
        return std::nullopt;
    }
    // Default settings are enough here, since only the phone dimensions of the result are read.
    const auto measured = prepareScreenshot(std::move(*shot.png), {});
    if (measured.phoneWidth <= 0 || measured.phoneHeight <= 0) {
        cause = "The screen's size is not known: the screenshot's header cannot be read";
        return std::nullopt;
    }
    // Cached so that later point tools on the same serial skip this screenshot.
    return screens_[serial] = {measured.phoneWidth, measured.phoneHeight};
}

Json PhoneTools::act(Arguments& args, const std::string& name, std::string_view done) {
    ActionResult action;
    action.actionType = "do";
    action.action = name;
    // Swipe takes two grid points, a start and an end; every other gesture takes one, as element.
    if (name == "Swipe") {
        action.start = args.point("x1", "y1");
        action.end = args.point("x2", "y2");
    } else {
        action.element = args.point("x", "y");
    }
    // Read after the points, so a problem with a point, if any, is the one reported.
    const auto serial = args.device();
    if (!args.ok()) return failure(args.error());

    const auto phone = with_.phones.open(serial);
    std::string cause;
    // The screen size goes to the executor with the action; without it the gesture is refused with
    // the cause that screenSize set.
    const auto screen = screenSize(serial, *phone, cause);
    if (!screen) return failure(cause);
    NoAnswers noAnswers;
    ActionExecutor executor(*phone, noAnswers, with_.log, std::nullopt,
                            static_cast<std::uint32_t>(with_.config.maxWaitSeconds));
    const auto outcome = executor.execute(action, screen->first, screen->second);
    if (!outcome.succeeded) return failure(withNotices(outcome.message, outcome.notices));
    return result(withNotices(std::string(done) + " on the " + size(screen->first, screen->second) + " screen",
                              outcome.notices));
}

Json PhoneTools::tap(Arguments& args, ToolCall&) { return act(args, "Tap", "Tapped"); }
Json PhoneTools::doubleTap(Arguments& args, ToolCall&) { return act(args, "Double Tap", "Double-tapped"); }
Json PhoneTools::longPress(Arguments& args, ToolCall&) { return act(args, "Long Press", "Long-pressed"); }
Json PhoneTools::swipe(Arguments& args, ToolCall&) { return act(args, "Swipe", "Swiped"); }

Json PhoneTools::pressKey(Arguments& args, ToolCall&) {
    const auto key = args.text("key", true);
    const auto serial = args.device();
    if (!args.ok()) return failure(args.error());
    // Checked after args.ok(), which guarantees that key is present, since it is required.
    if (*key != "back" && *key != "home" && *key != "enter")
        return failure("Argument key must be \"back\", \"home\" or \"enter\"");
    const auto phone = with_.phones.open(serial);
    // Enter goes through with_.phones rather than through the phone itself, unlike back and home.
    const auto outcome = *key == "back"   ? phone->pressBack()
                         : *key == "home" ? phone->pressHome()
                                          : with_.phones.pressEnter(*phone);
    if (!outcome.done) return failure(withNotices(outcome.cause, outcome.notices));
    return result(withNotices("Pressed " + *key, outcome.notices));
}

Json PhoneTools::typeText(Arguments& args, ToolCall&) {
    const auto text = args.text("text", true);
    // Clearing is the default; false appends after the field's content through a separate path of
    // with_.phones.
    const bool clear = args.flag("clear").value_or(true);
    const auto serial = args.device();
    if (!args.ok()) return failure(args.error());
    const auto phone = with_.phones.open(serial);
    const auto outcome = clear ? phone->inputText(*text) : with_.phones.typeAppending(*phone, *text);
    if (!outcome.done) return failure(withNotices(outcome.cause, outcome.notices));
    // Reports characters as characters() counts them, so "你好" gives 2 rather than its 6 bytes.
    return result(withNotices("Typed " + std::to_string(characters(*text)) + " characters" +
                                  (clear ? " into the emptied field" : ""),
                              outcome.notices));
}

Json PhoneTools::launchApp(Arguments& args, ToolCall&) {
    const auto app = args.text("app", true);
    const auto serial = args.device();
    if (!args.ok()) return failure(args.error());
    const auto& table = appTable();
    // Display names must match exactly; anything else must pass as a package name, or it is
    // refused before the phone is opened.
    const bool known = std::any_of(table.begin(), table.end(), [&](const auto& entry) { return *app == entry.name; });
    if (!known && !isValidPackageName(*app)) {
        return failure("Unknown app: " + *app + " is neither a display name of the app table nor a package name");
    }
    const auto phone = with_.phones.open(serial);
    const auto outcome = phone->launchApp(*app);
    if (!outcome.done) return failure(withNotices(outcome.cause, outcome.notices));
    return result(withNotices("Launched " + *app, outcome.notices));
}

Json PhoneTools::currentApp(Arguments& args, ToolCall&) {
    const auto serial = args.device();
    if (!args.ok()) return failure(args.error());
    // There is no failure path: whatever name the phone returns is reported with its notices.
    const auto app = with_.phones.open(serial)->currentApp();
    return result(withNotices(app.name, app.outcome.notices));
}

std::string PhoneTools::refusedLine(std::string_view question) {
    // Shared wording for a refused confirmation, which is written to the log and listed in the
    // result.
    return "Refused without confirmation (this MCP client cannot ask its user): " + std::string(question);
}

Json PhoneTools::runTask(Arguments& args, ToolCall& call) {
    const auto task = args.text("task", true);
    const auto maxSteps = args.integer("max_steps", 1, 1000, false);
    const auto serial = args.device();
    if (!args.ok()) return failure(args.error());
    // Checked after the type checks, so an empty string is refused here, while a missing task has
    // already failed above.
    if (task->empty()) return failure("Argument task must not be empty");
    const Config& config = with_.config;
    // Refused before the phone is opened when no usable key is configured.
    if (config.apiKey.empty() || config.apiKey == "your-api-key-here") {
        return failure("run_task needs the vision model: configure PHONE_AGENT_API_KEY in config.ini");
    }
    // A copy, so a max_steps override applies to this run only.
    Config runConfig = config;
    if (maxSteps) runConfig.maxSteps = *maxSteps;

    const auto phone = with_.phones.open(serial);
    // The Record actions' text, gathered in a folder only this user can enter and gone afterwards.
    platform::PrivateTempDir scratch("tapwright-mcp");
    std::optional<std::string> recordFile;
    // An empty path means the folder could not be made; the run then goes on without a record
    // file, and the record stays empty.
    if (!scratch.path().empty()) recordFile = platform::joinPath(scratch.path(), "record.txt");
    NoAnswers noAnswers;
    ActionExecutor executor(*phone, noAnswers, with_.log, recordFile,
                            static_cast<std::uint32_t>(config.maxWaitSeconds));
    std::vector<std::string> refused;
    // The callbacks capture call and refused by reference, so refusals gathered during the run
    // appear in the result.
    executor.askThrough({
        .confirm =
            [&](const std::string& question) {
                // Never confirmed by default: without a person to ask, the operation is not done.
                if (!call.canAsk()) {
                    // Without elicitation the refusal is logged and listed in the result, and the
                    // operation is reported as not confirmed.
                    refused.push_back(refusedLine(question));
                    with_.log << refused.back() << "\n";
                    return false;
                }
                // A decline, an error answer and a cancelled call all count as no.
                return accepted(call.ask("The agent wants to carry out a sensitive operation: " + question +
                                             "\nLet it go ahead?",
                                         kConfirmSchema),
                                "confirm");
            },
        .takeOver =
            [&](const std::string& request, std::string& refusal) {
                if (!call.canAsk()) {
                    // Unlike confirm, the refusal text is also handed back to the executor through
                    // its out parameter.
                    refusal = "Take-over refused: this MCP client cannot ask its user to act on the phone (" +
                              request + ")";
                    refused.push_back(refusal);
                    return false;
                }
                if (accepted(call.ask("The agent asks you to act on the phone: " + request +
                                          "\nConfirm when you are done.",
                                      kTakeOverSchema),
                             "done"))
                    return true;
                // Declining, or not answering, leaves the executor with this reason.
                refusal = "The user did not take over: " + request;
                return false;
            },
    });

    std::unique_ptr<TraceWriter> traceWriter;
    if (!config.traceDirectory.empty()) {
        // A trace is written only when a trace directory is configured, and the writer is handed
        // both API keys.
        traceWriter = std::make_unique<TraceWriter>(config.traceDirectory, with_.clock,
                                                    std::vector<std::string>{config.apiKey, config.fallbackAPIKey});
    }
    // Without a writer, progress still flows through ProgressTrace, which forwards each step to
    // noTrace().
    ProgressTrace trace(traceWriter ? static_cast<RunTrace&>(*traceWriter) : noTrace(), call, runConfig.maxSteps);
    Agent agent(*task, std::nullopt,
                {.chat = with_.chat,
                 .phone = *phone,
                 .executor = executor,
                 .config = runConfig,
                 .console = with_.log,
                 .interrupted = with_.interrupted,
                 .trace = trace,
                 .clock = with_.clock,
                 .processId = with_.processId});
    agent.run();

    const auto& end = trace.end();
    const std::string outcome(runrecord::outcomeName(end.outcome));
    std::string message = end.message.value_or("");
    // For a run that did not finish and left no message, the last step's message stands in, such
    // as an error reported in the final step.
    if (message.empty() && end.outcome != RunOutcome::Finished) message = trace.lastMessage();
    std::string record;
    if (recordFile) record = platform::readFile(*recordFile).value_or("");
    std::string traceFolder = traceWriter ? traceWriter->runDirectory() : "";

    std::string text = "Outcome: " + outcome + " after " + std::to_string(end.totals.steps) + " steps";
    if (!message.empty()) text += "\nMessage: " + message;
    if (!record.empty()) text += "\nRecorded text:\n" + record;
    for (const auto& line : refused) text += "\n" + line;
    if (!traceFolder.empty()) text += "\nTrace: " + traceFolder;
    // Finished and StepLimit count as ending normally; any other outcome marks the result isError
    // while it still carries the full report.
    const bool ended = end.outcome == RunOutcome::Finished || end.outcome == RunOutcome::StepLimit;
    auto answer = result(text, !ended);
    // The same report as data, for clients that read structuredContent.
    answer["structuredContent"] = {{"outcome", outcome},   {"steps", end.totals.steps}, {"message", message},
                                   {"record", record},     {"refused", refused},      {"trace", traceFolder}};
    return answer;
}

}  // namespace tapwright::mcp

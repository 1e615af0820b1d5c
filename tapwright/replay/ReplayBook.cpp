/*
 * Stores recorded replay paths as one JSON file per task and screen size, and reads them back.
 * save serialises each path's app versions and steps, with each action keeping only the fields it
 * has. It writes the file atomically with private access, into a folder it creates when missing.
 * load finds the file by the same hashed name, checks its format number, task and screen size, and
 * rebuilds the paths. If any one path fails to parse, the whole file is reported as a problem
 * rather than partly used.
 */
#include "tapwright/replay/ReplayBook.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/JsonSplice.h"

namespace tapwright {

namespace {

using Json = nlohmann::json;

// load accepts only this exact number, so a file carrying any other number is reported as not a
// replay file instead of being misread.
constexpr int kFormat = 1;
// A recording holds a few dozen steps of about 60 kB each; anything far larger is not ours.
constexpr std::size_t kReadLimit = std::size_t{256} << 20;

// 64-bit FNV-1a with its standard offset basis and prime. Bytes are taken as unsigned char, so
// non-ASCII task text hashes the same whether char is signed or not. The hash only names the file;
// load compares task and size to reject a file that shares the name.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// For 1080 by 2400 this gives "1080x2400". The same text goes into the hash key and into the
// stored "screen" field, which load compares exactly.
std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

Json actionJson(const ActionResult& a) {
    Json out = Json::object();
    // An absent optional writes nothing, so a missing key on reading means the field was unset;
    // only "finish" is always written. These keys must match the ones actionFromJson reads.
    auto put = [&out](const char* key, const auto& value) {
        if (value) out[key] = *value;
    };
    put("type", a.actionType);
    put("name", a.action);
    put("text", a.text);
    put("app", a.app);
    put("element", a.element);
    put("start", a.start);
    put("end", a.end);
    put("duration", a.duration);
    put("message", a.message);
    put("instruction", a.instruction);
    put("think", a.think);
    put("raw", a.rawAction);
    out["finish"] = a.isFinish;
    return out;
}

std::optional<std::string> textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A point must be exactly two integers: [100, 200.5] or [100] reads as absent, which leaves the
// step valid but without that point.
std::optional<Point> pointMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer() ||
        !(*it)[1].is_number_integer())
        return std::nullopt;
    return Point{(*it)[0].get<std::int64_t>(), (*it)[1].get<std::int64_t>()};
}

std::optional<ActionResult> actionFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    ActionResult a;
    a.actionType = textMember(value, "type");
    a.action = textMember(value, "name");
    a.text = textMember(value, "text");
    a.app = textMember(value, "app");
    a.element = pointMember(value, "element");
    a.start = pointMember(value, "start");
    a.end = pointMember(value, "end");
    a.duration = textMember(value, "duration");
    a.message = textMember(value, "message");
    a.instruction = textMember(value, "instruction");
    a.think = textMember(value, "think");
    a.rawAction = textMember(value, "raw");
    auto finish = value.find("finish");
    a.isFinish = finish != value.end() && finish->is_boolean() && finish->get<bool>();
    // Only "type" is required. Any other field may be missing or of the wrong kind and simply
    // stays unset.
    if (!a.actionType) return std::nullopt;
    return a;
}

std::optional<RecordedPath> pathFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    RecordedPath path;
    // Versions that are not strings are skipped one by one. A missing or malformed "versions"
    // object just leaves the map empty.
    if (auto versions = value.find("versions"); versions != value.end() && versions->is_object()) {
        for (const auto& [package, version] : versions->items()) {
            if (version.is_string()) path.versions[package] = version.get<std::string>();
        }
    }
    auto steps = value.find("steps");
    // A path with no steps is rejected whole, and so is a path with any step whose action or
    // screen does not read; either makes load refuse the file.
    if (steps == value.end() || !steps->is_array() || steps->empty()) return std::nullopt;
    for (const auto& item : *steps) {
        if (!item.is_object()) return std::nullopt;
        // A missing "action" becomes null, which actionFromJson rejects as not an object.
        auto action = actionFromJson(item.value("action", Json()));
        auto screen = ScreenSignature::fromJson(item.value("screen", Json()));
        if (!action || !screen) return std::nullopt;
        RecordedStep step{std::move(*action), textMember(item, "app").value_or(""),
                          textMember(item, "package").value_or(""), std::move(*screen), false, false};
        auto flag = [&item](const char* key) {
            auto it = item.find(key);
            return it != item.end() && it->is_boolean() && it->get<bool>();
        };
        step.varies = flag("varies");
        // A step read as both varies and confirmed keeps only varies, the same exclusivity endRun
        // keeps when writing.
        step.confirmed = flag("confirmed") && !step.varies;
        path.steps.push_back(std::move(step));
    }
    return path;
}

Json pathJson(const RecordedPath& path) {
    Json steps = Json::array();
    for (const auto& step : path.steps) {
        Json item = {{"action", actionJson(step.action)}, {"app", step.app}, {"screen", step.screen.toJson()}};
        // An empty package and false flags are left out. Reading defaults them back to "" and
        // false, so a round trip gives the same step.
        if (!step.package.empty()) item["package"] = step.package;
        if (step.confirmed) item["confirmed"] = true;
        if (step.varies) item["varies"] = true;
        steps.push_back(std::move(item));
    }
    Json versions = Json::object();
    for (const auto& [package, version] : path.versions) versions[package] = version;
    return Json{{"versions", std::move(versions)}, {"steps", std::move(steps)}};
}

}  // namespace

namespace ReplayBook {

std::string fileName(std::string_view task, std::uint32_t width, std::uint32_t height) {
    // The newline separates task from size in the hash key: task "open clock" at 1080x2400 hashes
    // "open clock\n1080x2400".
    const std::string key = std::string(task) + "\n" + sizeText(width, height);
    char name[32];
    // 16 hex digits plus ".json" is 21 characters, which with the terminator fits the 32-byte
    // buffer.
    std::snprintf(name, sizeof name, "%016llx.json", static_cast<unsigned long long>(fnv1a(key)));
    return name;
}

Loaded load(const std::string& directory, std::string_view task, std::uint32_t width, std::uint32_t height) {
    Loaded loaded;
    const std::string path = platform::joinPath(directory, fileName(task, width, height));
    auto read = platform::readFileWithReason(path, kReadLimit);
    if (!read.content) {
        // Nothing recorded yet for this task (or no folder yet): the first finished run records it.
        if (read.error != std::strerror(ENOENT)) loaded.problem = path + ": " + read.error;
        return loaded;
    }
    // Parsing without exceptions yields a discarded value for malformed JSON. That value is not an
    // object, so it falls into the check below.
    const auto file = Json::parse(*read.content, nullptr, /*allow_exceptions=*/false);
    const auto paths = file.is_object() ? file.find("paths") : Json::const_iterator();
    const auto format = file.is_object() ? file.find("format") : Json::const_iterator();
    if (!file.is_object() || format == file.end() || !format->is_number_integer() || *format != kFormat ||
        paths == file.end() || !paths->is_array()) {
        loaded.problem = path + ": not a replay file";
        return loaded;
    }
    // A file of another task or size that happens to share the name is not this task's.
    if (textMember(file, "task") != std::string(task) || textMember(file, "screen") != sizeText(width, height)) {
        return loaded;
    }
    for (const auto& item : *paths) {
        auto recorded = pathFromJson(item);
        if (!recorded) {
            // Paths read before the bad one are dropped too, so a damaged file is never half used.
            loaded.paths.clear();
            loaded.problem = path + ": not a replay file";
            return loaded;
        }
        loaded.paths.push_back(std::move(*recorded));
    }
    return loaded;
}

platform::FileResult save(const std::string& directory, std::string_view task, std::uint32_t width,
                          std::uint32_t height, const std::vector<RecordedPath>& paths) {
    if (!platform::createDirectories(directory, platform::Access::Private)) {
        // The reason is whatever errno createDirectories left.
        return {false, std::strerror(errno)};
    }
    // Task and size are stored beside the format so that load can tell this file from another that
    // shares its hashed name.
    Json file = {{"format", kFormat}, {"task", std::string(task)}, {"screen", sizeText(width, height)}};
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(pathJson(path));
    file["paths"] = std::move(list);
    return platform::writeFileAtomic(platform::joinPath(directory, fileName(task, width, height)),
                                     platform::dumpJson(file) + "\n", platform::Access::Private);
}

}  // namespace ReplayBook

}  // namespace tapwright

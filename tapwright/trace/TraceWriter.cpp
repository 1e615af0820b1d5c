#include "tapwright/trace/TraceWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "platform/Files.h"
#include "tapwright/trace/TracePage.h"

namespace tapwright {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// Folders named by the same second and process id get "-2", "-3", ...; past this many, the run
// goes untraced rather than searching for ever.
constexpr int kMaxFolderAttempts = 100;

std::string formatLocal(Clock::time_point time, const char* format) {
    const std::time_t seconds = Clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

// "2026-12-12T20:46:40+01:00"; strftime gives the offset without its colon.
std::string isoTime(Clock::time_point time) {
    std::string text = formatLocal(time, "%Y-%m-%dT%H:%M:%S%z");
    if (text.size() >= 5 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-')) {
        text.insert(text.size() - 2, ":");
    }
    return text;
}

std::int64_t unixMilliseconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::int64_t millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::string stepName(std::int64_t number) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "step-%03lld", static_cast<long long>(number));
    return buffer;
}

std::string_view extensionFor(std::string_view mimeType) {
    if (mimeType == "image/png") return ".png";
    if (mimeType == "image/jpeg") return ".jpg";
    if (mimeType == "image/webp") return ".webp";
    return ".bin";
}

std::string_view outcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Finished: return "finished";
        case RunOutcome::StepLimit: return "step_limit";
        case RunOutcome::NoScreenshot: return "no_screenshot";
        case RunOutcome::Interrupted: return "interrupted";
        case RunOutcome::Failed: return "failed";
    }
    return "failed";
}

// Model text may hold invalid UTF-8: it is replaced rather than thrown on.
std::string jsonText(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json usageJson(const platform::TokenUsage& usage) {
    Json out = {{"prompt_tokens", usage.promptTokens}, {"completion_tokens", usage.completionTokens}};
    if (usage.cachedTokens) out["cached_tokens"] = *usage.cachedTokens;
    if (usage.reasoningTokens) out["reasoning_tokens"] = *usage.reasoningTokens;
    return out;
}

Json actionJson(const TracedAction& action) {
    Json out = Json::object();
    auto put = [&out](const char* key, const auto& value) {
        if (value) out[key] = *value;
    };
    put("name", action.name);
    put("element", action.element);
    put("start", action.start);
    put("end", action.end);
    put("text", action.text);
    put("app", action.app);
    put("duration", action.duration);
    put("message", action.message);
    put("instruction", action.instruction);
    out["finish"] = action.isFinish;
    put("raw", action.raw);
    if (!action.description.empty()) out["description"] = action.description;
    return out;
}

void setTokens(Json& run, const std::optional<platform::TokenUsage>& tokens) {
    if (tokens) {
        run["tokens"] = usageJson(*tokens);
    } else {
        run.erase("tokens");
    }
}

}  // namespace

TraceWriter::TraceWriter(std::string traceDirectory, platform::Clock& clock)
    : traceDirectory_(std::move(traceDirectory)), clock_(clock) {}

void TraceWriter::beginRun(const RunStart& start) {
    runDirectory_.clear();
    steps_.clear();
    totals_ = {};
    startedAt_ = start.startedAt;
    // Private: the trace keeps the phone's screens, chats and payments. A folder that exists is
    // the user's to set.
    if (!platform::createDirectories(traceDirectory_, platform::Access::Private)) {
        fail("could not create the trace folder " + traceDirectory_ + ": " + std::strerror(errno));
        return;
    }
    // mkdir, not "create unless present": a folder another run already holds must not be shared.
    const std::string base = formatLocal(start.startedAt, "%Y%m%d-%H%M%S") + "-" + std::to_string(start.processId);
    int reason = EEXIST;
    for (int attempt = 1; attempt <= kMaxFolderAttempts && runDirectory_.empty() && reason == EEXIST; ++attempt) {
        const std::string path =
            platform::joinPath(traceDirectory_, attempt == 1 ? base : base + "-" + std::to_string(attempt));
        if (::mkdir(path.c_str(), 0700) == 0) {
            ::chmod(path.c_str(), 0700);  // whatever the umask
            runDirectory_ = path;
        } else {
            reason = errno;
        }
    }
    if (runDirectory_.empty()) {
        fail("could not create a run folder in " + traceDirectory_ + ": " + std::strerror(reason));
        return;
    }

    run_ = {{"task", start.task},
            {"model", start.model},
            {"pid", start.processId},
            {"started", isoTime(start.startedAt)},
            {"started_unix_ms", unixMilliseconds(start.startedAt)},
            {"outcome", "unfinished"},
            {"steps", 0},
            {"duration_ms", 0}};
    writeRunFiles();
    writeRunList();
}

void TraceWriter::recordStep(const StepTrace& step) {
    if (runDirectory_.empty()) return;
    const std::string name = stepName(step.number);

    Json record = {{"step", step.number}};
    if (!step.screenshot.empty()) {
        const std::string file = name + std::string(extensionFor(step.screenshotMimeType));
        write(file, step.screenshot);
        record["screenshot"] = {{"file", file},
                                {"mime_type", std::string(step.screenshotMimeType)},
                                {"width", step.screenshotWidth},
                                {"height", step.screenshotHeight},
                                {"bytes", step.screenshot.size()}};
    }
    if (step.reasoning) record["reasoning"] = *step.reasoning;
    if (step.reply) record["reply"] = *step.reply;
    if (step.action) record["action"] = actionJson(*step.action);
    record["succeeded"] = step.succeeded;
    record["message"] = step.message;
    Json timings = {{"screenshot", step.screenshotTime.count()}};
    if (step.modelTime) timings["model"] = step.modelTime->count();
    if (step.actionTime) timings["action"] = step.actionTime->count();
    record["timings_ms"] = std::move(timings);
    if (step.usage) record["usage"] = usageJson(*step.usage);
    write(name + ".json", jsonText(record));

    steps_.push_back(std::move(record));
    totals_.steps = std::max(totals_.steps, step.number);
    totals_.add(step.usage);
    run_["steps"] = totals_.steps;
    setTokens(run_, totals_.tokens);
    run_["duration_ms"] = millisecondsBetween(startedAt_, clock_.now());
    writeRunFiles();
}

void TraceWriter::endRun(const RunEnd& end) {
    if (runDirectory_.empty()) return;
    run_["outcome"] = std::string(outcomeName(end.outcome));
    if (end.message) {
        run_["message"] = *end.message;
    } else {
        run_.erase("message");
    }
    run_["ended"] = isoTime(end.endedAt);
    run_["steps"] = end.totals.steps;
    run_["duration_ms"] = millisecondsBetween(startedAt_, end.endedAt);
    setTokens(run_, end.totals.tokens);
    writeRunFiles();
    writeRunList();
}

bool TraceWriter::write(const std::string& name, std::string_view data) {
    const std::string path = platform::joinPath(runDirectory_, name);
    const auto written = platform::writeFileAtomic(path, data, platform::Access::Private);
    if (!written) fail("could not write the trace file " + path + ": " + written.error);
    return written.ok;
}

void TraceWriter::fail(std::string message) {
    if (!firstError_) firstError_ = std::move(message);
}

void TraceWriter::writeRunFiles() {
    write("run.json", jsonText(run_));
    write("index.html", renderRunPage(run_, steps_));
}

// Built from every run's run.json each time, so runs of other processes appear too. Two processes
// may write it at once: each replaces it whole, and the next start or end of a run brings it up to date.
void TraceWriter::writeRunList() {
    std::vector<ListedRun> runs;
    std::error_code error;
    for (std::filesystem::directory_iterator it(traceDirectory_, error), last; !error && it != last;
         it.increment(error)) {
        std::error_code typeError;
        if (!it->is_directory(typeError)) continue;
        const std::string folder = it->path().filename().string();
        const std::string runFile = platform::joinPath(it->path().string(), "run.json");
        auto read = platform::readFileWithReason(runFile);
        if (read.error == platform::tooLargeError(platform::kDefaultReadLimit))
            fail("could not read the trace file " + runFile + ": " + read.error);
        const auto text = std::move(read.content);
        if (!text) continue;
        auto run = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!run.is_object()) continue;  // garbled, or not one of ours
        runs.push_back({folder, std::move(run)});
    }
    const std::string path = platform::joinPath(traceDirectory_, "index.html");
    const auto written = platform::writeFileAtomic(path, renderRunList(std::move(runs)), platform::Access::Private);
    if (!written) fail("could not write the trace file " + path + ": " + written.error);
}

}  // namespace tapwright

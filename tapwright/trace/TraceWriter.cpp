/*
 * Writes one run's trace to disk and keeps the trace folder's list of runs current. beginRun
 * resets the per-run state, creates a private folder for the run, and writes the first run.json
 * and page before rebuilding the list. recordStep writes the step's screenshot and JSON, then
 * folds the step into the shared run_ record, the rendered rows in steps_ and the failure
 * tracking, and rewrites run.json and the page. endRun settles the outcome, message, duration and
 * tokens and rebuilds the list again. recordStep and endRun do nothing while runDirectory_ is
 * empty, so beginRun must come first, and every write failure goes through fail.
 */
#include "tapwright/trace/TraceWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/JsonSplice.h"
#include "platform/ServiceFailure.h"
#include "runrecord/RunRecord.h"

namespace tapwright {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// Folders named by the same second and process id get "-2", "-3", ...; past this many, the run
// goes untraced rather than searching for ever.
constexpr int kMaxFolderAttempts = 100;

// "2026-12-12T20:46:40+01:00"; strftime gives the offset without its colon.
std::string isoTime(Clock::time_point time) {
    // With %z the offset arrives as "+0100", so "2026-12-12T20:46:40+0100" has '+' five characters
    // from the end, and inserting at size-2 gives "+01:00".
    std::string text = platform::formatLocalTime(time, "%Y-%m-%dT%H:%M:%S%z");
    // If %z produced no offset, the fifth-last character is not a sign and the text is left
    // unchanged.
    if (text.size() >= 5 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-')) {
        text.insert(text.size() - 2, ":");
    }
    return text;
}

std::int64_t unixMilliseconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::int64_t millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    // A clock that stepped back would give a negative span, so it is clamped to 0 rather than
    // recorded as a negative duration.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::string_view extensionFor(std::string_view mimeType) {
    if (mimeType == "image/png") return ".png";
    if (mimeType == "image/jpeg") return ".jpg";
    if (mimeType == "image/webp") return ".webp";
    // Any other type still gets a file, under a neutral extension, so the screenshot is never
    // dropped for lack of a name.
    return ".bin";
}

// Model text may hold invalid UTF-8: it is replaced rather than thrown on.
std::string jsonText(const Json& value) { return platform::dumpJson(value, 2) + "\n"; }

Json actionJson(const TracedAction& action) {
    namespace key = runrecord::action;
    Json out = Json::object();
    // Writes a member only when its optional holds a value, so absent fields are left out rather
    // than written as null.
    auto put = [&out](const char* name, const auto& value) {
        if (value) out[name] = *value;
    };
    put(key::kName, action.name);
    put(key::kElement, action.element);
    put(key::kStart, action.start);
    put(key::kEnd, action.end);
    put(key::kText, action.text);
    put(key::kApp, action.app);
    put(key::kDuration, action.duration);
    put(key::kMessage, action.message);
    put(key::kInstruction, action.instruction);
    // Written even when false, unlike the optional fields, so a reader can tell a finishing action
    // from others without a default.
    out[key::kFinish] = action.isFinish;
    put(key::kRaw, action.raw);
    // The description is kept only when non-empty.
    if (!action.description.empty()) out[key::kDescription] = action.description;
    return out;
}

void setTokens(Json& run, const std::optional<platform::TokenUsage>& tokens) {
    if (tokens) {
        run[runrecord::run::kTokens] = runrecord::tokensJson(*tokens);
    } else {
        // Erasing, rather than leaving the key, keeps an earlier total from staying in run.json
        // once no token figures are known.
        run.erase(runrecord::run::kTokens);
    }
}

}  // namespace

TraceWriter::TraceWriter(std::string traceDirectory, platform::Clock& clock, std::vector<std::string> secrets,
                         std::optional<runrecord::RunGroup> group)
    : traceDirectory_(std::move(traceDirectory)), clock_(clock), group_(std::move(group)) {
    // Empty secrets are passed over, so every secret that mask searches for has at least one
    // character.
    for (auto& secret : secrets) {
        if (!secret.empty()) secrets_.push_back(std::move(secret));
    }
}

// Every text the record holds, keys of objects included, with each secret replaced.
void TraceWriter::mask(Json& value) const {
    // Nothing to replace, so the value is left as it is without walking it.
    if (secrets_.empty()) return;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        for (const auto& secret : secrets_) {
            // Each secret is applied in turn, so later secrets are searched in text that earlier
            // ones have already masked.
            if (text.find(secret) != std::string::npos) text = platform::withoutSecret(text, secret);
        }
    } else if (value.is_array()) {
        for (auto& item : value) mask(item);
    } else if (value.is_object()) {
        // Keys cannot be renamed in place, so the object is rebuilt; if two keys mask to the same
        // name, the second assignment replaces the first.
        Json masked = Json::object();
        for (auto& [key, item] : value.items()) {
            Json name = key;
            mask(name);
            mask(item);
            masked[name.get<std::string>()] = std::move(item);
        }
        value = std::move(masked);
    }
}

void TraceWriter::beginRun(const RunStart& start) {
    // The folder is cleared first, so if creating it fails below, recordStep and endRun find it
    // empty and write nothing for this run.
    runDirectory_.clear();
    steps_.clear();
    failedSteps_ = 0;
    commonFailure_.reset();
    stepsAgree_ = true;
    totals_ = {};
    startedAt_ = start.startedAt;
    // Private: the trace keeps the phone's screens, chats and payments. A folder that exists is
    // the user's to set.
    if (!platform::createDirectories(traceDirectory_, platform::Access::Private)) {
        // The writer keeps going without a folder; the reason stays in firstError for the caller.
        fail("could not create the trace folder " + traceDirectory_ + ": " + std::strerror(errno));
        return;
    }
    // mkdir, not "create unless present": a folder another run already holds must not be shared.
    const std::string localStart = platform::formatLocalTime(start.startedAt, runrecord::kFolderTimeFormat);
    // Starting with EEXIST lets the loop run once; it goes on only while mkdir fails because the
    // name is taken, so any other error stops it at once. After 100 taken names, EEXIST is what
    // gets reported.
    int reason = EEXIST;
    for (int attempt = 1; attempt <= kMaxFolderAttempts && runDirectory_.empty() && reason == EEXIST; ++attempt) {
        const std::string path =
            platform::joinPath(traceDirectory_, runrecord::folderName(localStart, start.processId, attempt));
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

    namespace key = runrecord::run;
    // The first run.json already reads as unfinished, with zero steps and zero duration, so a run
    // killed before its first step is still listed truthfully.
    run_ = {{key::kTask, start.task},
            {key::kModel, start.model},
            {key::kProcessId, start.processId},
            {key::kStarted, isoTime(start.startedAt)},
            {key::kStartedUnixMs, unixMilliseconds(start.startedAt)},
            {key::kOutcome, runrecord::kUnfinished},
            {key::kSteps, 0},
            {key::kDurationMs, 0}};
    if (group_) run_[key::kGroup] = runrecord::groupJson(*group_);
    // The task text may quote a key, so the record is masked before its first write.
    mask(run_);
    writeRunFiles();
    // The list reads each run.json from disk, so this run's file is written first in order to
    // appear in it.
    writeRunList();
}

void TraceWriter::recordStep(const StepTrace& step) {
    if (runDirectory_.empty()) return;
    namespace key = runrecord::step;
    const std::string name = runrecord::stepStem(step.number);

    Json record = {{key::kNumber, step.number}};
    if (!step.screenshot.empty()) {
        // If this write fails, the failure is kept by fail and the record below still names the
        // file.
        const std::string file = name + std::string(extensionFor(step.screenshotMimeType));
        write(file, step.screenshot);
        namespace shot = runrecord::screenshot;
        record[key::kScreenshot] = {{shot::kFile, file},
                                    {shot::kMimeType, std::string(step.screenshotMimeType)},
                                    {shot::kWidth, step.screenshotWidth},
                                    {shot::kHeight, step.screenshotHeight},
                                    {shot::kBytes, step.screenshot.size()}};
    }
    if (step.reasoning) record[key::kReasoning] = *step.reasoning;
    if (step.reply) record[key::kReply] = *step.reply;
    if (step.action) record[key::kAction] = actionJson(*step.action);
    record[key::kSucceeded] = step.succeeded;
    record[key::kMessage] = step.message;
    namespace timing = runrecord::timing;
    // The screenshot time is always recorded; model and action times only when the step had them.
    Json timings = {{timing::kScreenshot, step.screenshotTime.count()}};
    if (step.modelTime) timings[timing::kModel] = step.modelTime->count();
    if (step.actionTime) timings[timing::kAction] = step.actionTime->count();
    // The run's own sums, for a page that shows where its time went without reading every step.
    Json& totals = run_[timing::kRunTotals];
    if (!totals.is_object()) totals = Json::object();
    // Each timing part is added to the run's running sum, and a part not seen before starts at 0.
    // For example, screenshot times of 120 and 80 ms leave 200.
    for (const auto& [part, ms] : timings.items()) totals[part] = totals.value(part, std::int64_t{0}) + ms.get<std::int64_t>();
    record[key::kTimingsMs] = std::move(timings);
    if (step.usage) record[key::kUsage] = runrecord::tokensJson(*step.usage);
    if (step.source) record[key::kSource] = *step.source == StepSource::Replay ? "replay" : "model";
    if (const auto& check = step.check) {
        Json figures = {{"layout", check->layout}, {"content", check->content}, {"matched", check->matched}};
        if (check->target) figures["target"] = *check->target;
        record[key::kCheck] = std::move(figures);
    }
    // Masking comes before the write and the rendering, so the file, the page row and the
    // last-screenshot name all come from the masked record.
    mask(record);
    write(name + ".json", jsonText(record));

    // The page keeps what it shows of the step, never the record: a reply may be megabytes.
    steps_.push_back(renderStep(record, steps_.size()));
    if (const auto shot = record.find(key::kScreenshot); shot != record.end()) {
        run_[runrecord::run::kLastScreenshot] = (*shot)[runrecord::screenshot::kFile];
    }
    // The message is read from the masked record, so commonFailure_ holds masked text and endRun
    // can write it without masking it again.
    const std::string& message = record[key::kMessage].get_ref<const std::string&>();
    if (!step.succeeded) ++failedSteps_;
    // Agreement, once lost, stays lost until the next beginRun. Two failures with the same message
    // keep it; a success, an empty message or a different message ends it. For example, "no
    // phone", "no phone", then "bad key" ends agreement.
    if (step.succeeded || message.empty() || (commonFailure_ && *commonFailure_ != message)) {
        stepsAgree_ = false;
    } else if (!commonFailure_) {
        commonFailure_ = message;
    }
    run_[runrecord::run::kFailedSteps] = failedSteps_;
    // The count is the highest step number seen, so a repeated or out-of-order number does not
    // inflate it.
    totals_.steps = std::max(totals_.steps, step.number);
    totals_.add(step.usage);
    run_[runrecord::run::kSteps] = totals_.steps;
    setTokens(run_, totals_.tokens);
    // While the run is unfinished, its duration is the time so far on the injected clock.
    run_[runrecord::run::kDurationMs] = millisecondsBetween(startedAt_, clock_.now());
    writeRunFiles();
}

void TraceWriter::endRun(const RunEnd& end) {
    if (runDirectory_.empty()) return;
    namespace key = runrecord::run;
    // Running out of steps that all failed the same way is a failure with that cause.
    const bool failedThroughout = end.outcome == RunOutcome::StepLimit && stepsAgree_ && commonFailure_;
    run_[key::kOutcome] = std::string(runrecord::outcomeName(failedThroughout ? RunOutcome::Failed : end.outcome));
    if (failedThroughout) {
        run_[key::kMessage] = *commonFailure_;
    } else if (end.message) {
        // The caller's message is copied and masked; commonFailure_ in the other branch is already
        // masked.
        Json message = *end.message;
        mask(message);
        run_[key::kMessage] = std::move(message);
    } else {
        // With neither message, the key is removed so that run.json carries no message.
        run_.erase(key::kMessage);
    }
    run_[key::kEnded] = isoTime(end.endedAt);
    // At the end, the caller's totals and end time replace the running figures built up from the
    // steps and the clock.
    run_[key::kSteps] = end.totals.steps;
    run_[key::kDurationMs] = millisecondsBetween(startedAt_, end.endedAt);
    setTokens(run_, end.totals.tokens);
    writeRunFiles();
    writeRunList();
}

bool TraceWriter::write(const std::string& name, std::string_view data) {
    const std::string path = platform::joinPath(runDirectory_, name);
    // The atomic replace means a reader sees either the old file or the new one; a failure is
    // recorded and reported through the return value, and the run goes on.
    const auto written = platform::writeFileAtomic(path, data, platform::Access::Private);
    if (!written) fail("could not write the trace file " + path + ": " + written.error);
    return written.ok;
}

void TraceWriter::fail(std::string message) {
    // Only the first failure is kept; later ones are dropped, so the caller sees the cause that
    // came first.
    if (!firstError_) firstError_ = std::move(message);
}

void TraceWriter::writeRunFiles() {
    write(std::string(runrecord::kRunFile), jsonText(run_));
    // The page is built from run_ and the rows already rendered in steps_, so rewriting it does
    // not re-read or re-render the earlier step records.
    write(std::string(runrecord::kPageFile), renderRunPageFromRows(run_, steps_, platform::absolutePath(runDirectory_)));
}

// Built from every run's run.json each time, so runs of other processes appear too. Two processes
// may write it at once: each replaces it whole, and the next start or end of a run brings it up to date.
void TraceWriter::writeRunList() {
    std::vector<ListedRun> runs;
    std::error_code error;
    // With error codes instead of exceptions, an unreadable trace folder ends the scan early, and
    // the list is still written with the runs found so far.
    for (std::filesystem::directory_iterator it(traceDirectory_, error), last; !error && it != last;
         it.increment(error)) {
        std::error_code typeError;
        // Entries that are not folders, such as the list page itself, are skipped, as are entries
        // whose type cannot be read.
        if (!it->is_directory(typeError)) continue;
        const std::string folder = it->path().filename().string();
        const std::string runFile = platform::joinPath(it->path().string(), runrecord::kRunFile);
        auto read = platform::readFileWithReason(runFile);
        // Only an oversized run.json is reported; a folder without one is skipped silently, since
        // it is not a run.
        if (read.tooLarge)
            fail("could not read the trace file " + runFile + ": " + read.error);
        const auto text = std::move(read.content);
        if (!text) continue;
        // Parsing without exceptions turns garbled text into a discarded value, which the object
        // check below rejects.
        auto run = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!run.is_object()) continue;  // garbled, or not one of ours
        runs.push_back({folder, std::move(run)});
    }
    const std::string path = platform::joinPath(traceDirectory_, runrecord::kPageFile);
    const auto written = platform::writeFileAtomic(path, renderRunList(std::move(runs), platform::absolutePath(traceDirectory_)),
                                                   platform::Access::Private);
    // A failure here is recorded like any other write and does not stop the run.
    if (!written) fail("could not write the trace file " + path + ": " + written.error);
}

}  // namespace tapwright

/*
 * Tests for TraceWriter, which records an agent run on disk. Each run gets its own folder named by
 * the local start time and process id, holding a JSON record and a screenshot per step, a run.json
 * that is rewritten as the run goes, and an index.html page; the trace folder also gets an
 * index.html listing all runs. Every test drives the same order of calls (beginRun, any number of
 * recordStep, then usually endRun) against a fixture whose clock only moves when a test moves it.
 * The test then reads the files back and compares them.
 */
#include "tapwright/trace/TraceWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/Files.h"
#include "support/TinyPng.h"

using namespace tapwright;
using Json = nlohmann::json;
using std::chrono::milliseconds;

namespace {

// How a run ended, with nothing else said.
tapwright::RunEnd runEnd(tapwright::RunOutcome outcome, std::optional<std::string> message,
                         std::chrono::system_clock::time_point endedAt) {
    // Only outcome, message and end time are set; totals stay default, so tests that check token
    // sums fill them in themselves.
    tapwright::RunEnd end;
    end.outcome = outcome;
    end.message = std::move(message);
    end.endedAt = endedAt;
    return end;
}

// An error text with no place to break it: the page must still fit a phone's width.
const std::string kLongError = "API Error: HTTP 500 {\"error\":\"" + std::string(300, 'x') + "\"}";

// The start carries 250 ms past a whole second, so a writer that dropped milliseconds would fail
// the started_unix_ms check: 1797100000 s plus 250 ms gives 1797100000250.
const auto kStart = std::chrono::system_clock::from_time_t(1797100000) + milliseconds(250);  // late 2026

// Time stands still unless a test adds to `time` or something calls sleepFor, so folder names and
// durations come out the same on every run.
class SteppingClock : public platform::Clock {
public:
    std::chrono::system_clock::time_point now() override { return time; }
    void sleepFor(std::chrono::milliseconds duration) override { time += duration; }
    std::chrono::system_clock::time_point time = kStart;
};

// Builds the expected folder prefix as YYYYMMDD-HHMMSS in the machine's local zone, so the
// expectation holds whatever zone the tests run in.
std::string localFolderTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

// Lists only the direct entries of one folder, by file name; the set makes comparisons ignore
// listing order.
std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
    return names;
}

// A missing file gives a null Json, and unparsable text gives a discarded value because exceptions
// are turned off, so a bad file fails an assertion instead of throwing.
Json readJson(const std::string& path) {
    auto text = platform::readFile(path);
    return text ? Json::parse(*text, nullptr, false) : Json();
}

// The search restarts one byte past each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Leaving cached absent is not the same as zero: a step built without it writes no cached_tokens
// field.
platform::TokenUsage usage(std::int64_t prompt, std::int64_t completion, std::optional<std::int64_t> cached = {}) {
    platform::TokenUsage out;
    out.promptTokens = prompt;
    out.completionTokens = completion;
    out.cachedTokens = cached;
    return out;
}

class TraceWriterTest : public testing::Test {
protected:
    platform::PrivateTempDir temp{"trace_writer_"};
    SteppingClock clock;
    // Screenshots a browser can decode, phone-shaped, one colour per step.
    const std::string png1 = testsupport::tinyPng(108, 240, {40, 90, 200});
    const std::string png2 = testsupport::tinyPng(108, 240, {30, 160, 80});
    const std::string png3 = testsupport::tinyPng(108, 240, {200, 120, 30});

    // The task mixes non-ASCII text with a tag-like "<b>", so both JSON encoding and page escaping
    // get exercised; the default pid 4242 becomes the folder's "-4242" suffix.
    RunStart start(std::int64_t pid = 4242) const { return {"打开设置 <b>", "vision-model", kStart, pid}; }

    StepTrace tapStep() const {
        StepTrace step;
        step.number = 1;
        step.screenshot = png1;
        step.screenshotWidth = 108;
        step.screenshotHeight = 240;
        // The script tag must stay verbatim in the step's JSON but must not appear live on the
        // page; the first test counts zero "<script" in index.html.
        step.reasoning = "The settings icon is at the top. <script>document.title='pwned'</script>";
        step.reply = R"(<answer>do(action="Tap", element=[500,320])</answer>)";
        TracedAction tap;
        tap.name = "Tap";
        tap.element = {{500, 320}};
        tap.raw = R"(do(action="Tap", element=[500,320]))";
        tap.description = "点击 [500, 320]";
        step.action = tap;
        step.succeeded = true;
        step.screenshotTime = milliseconds(120);
        step.modelTime = milliseconds(3400);
        step.actionTime = milliseconds(800);
        step.usage = usage(1200, 80, 1000);
        return step;
    }

    // A step whose model call failed: it has no reply, action, usage or action time, and succeeded
    // is left at its default, which the first test reads back as false.
    StepTrace failedModelStep() const {
        StepTrace step;
        step.number = 2;
        step.screenshot = png2;
        step.screenshotWidth = 108;
        step.screenshotHeight = 240;
        step.message = kLongError;
        step.screenshotTime = milliseconds(110);
        step.modelTime = milliseconds(900);
        return step;
    }

    StepTrace finishStep() const {
        StepTrace step;
        step.number = 3;
        step.screenshot = png3;
        step.screenshotWidth = 108;
        step.screenshotHeight = 240;
        step.reasoning = std::string(40, '\n') + "long thinking";
        step.reply = R"({"name": "finish", "parameters": {"message": "Done"}})";
        TracedAction finish;
        finish.name = "finish";
        finish.message = "Done";
        finish.isFinish = true;
        step.action = finish;
        step.succeeded = true;
        step.screenshotTime = milliseconds(100);
        step.modelTime = milliseconds(2000);
        step.actionTime = milliseconds(0);
        // No cached count here, so the run's cached total stays at step one's 1000.
        step.usage = usage(1500, 60);
        return step;
    }
};

// With TRACE_PAGE_OUT set, the run is written there and left for the browser check of the pages.
TEST_F(TraceWriterTest, ThreeStepRunWritesStepsRunAndPages) {
    // An empty TRACE_PAGE_OUT counts as unset; the nested default path checks that missing parent
    // folders get created.
    const char* keep = std::getenv("TRACE_PAGE_OUT");
    const std::string traceDir = keep && *keep ? keep : platform::joinPath(temp.path(), "traces/nested");
    TraceWriter writer(traceDir, clock);

    writer.beginRun(start());
    const std::string expectedFolder = platform::joinPath(traceDir, localFolderTime(kStart) + "-4242");
    ASSERT_EQ(writer.runDirectory(), expectedFolder);
    // run.json already exists right after beginRun and says "unfinished", before any step or end
    // is recorded.
    EXPECT_EQ(readJson(platform::joinPath(expectedFolder, "run.json"))["outcome"], "unfinished");

    writer.recordStep(tapStep());
    writer.recordStep(failedModelStep());
    writer.recordStep(finishStep());
    // The clock moves 65 s, yet duration_ms below is 7000, which equals endedAt minus the start;
    // an ended run's duration follows the RunEnd, not the clock.
    clock.time += milliseconds(65000);
    RunEnd end = runEnd(RunOutcome::Finished, "Done", kStart + milliseconds(7000));
    end.totals.steps = 3;
    end.totals.add(usage(1200, 80, 1000));
    // The failed step adds no usage; it still passes through add so the totals see every step.
    end.totals.add(std::nullopt);
    end.totals.add(usage(1500, 60));
    writer.endRun(end);
    EXPECT_EQ(writer.firstError(), std::nullopt);

    const auto& dir = writer.runDirectory();
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"index.html", "run.json", "step-001.json", "step-001.png",
                                                   "step-002.json", "step-002.png", "step-003.json", "step-003.png"}));
    EXPECT_EQ(platform::readFile(platform::joinPath(dir, "step-001.png")), png1);
    EXPECT_EQ(platform::readFile(platform::joinPath(dir, "step-003.png")), png3);

    const Json step1 = readJson(platform::joinPath(dir, "step-001.json"));
    const Json expectedStep1 = Json::parse(R"J({
        "step": 1,
        "screenshot": {"file": "step-001.png", "mime_type": "image/png", "width": 108, "height": 240,
                       "bytes": )J" + std::to_string(png1.size()) + R"J(},
        "reasoning": "The settings icon is at the top. <script>document.title='pwned'</script>",
        "reply": "<answer>do(action=\"Tap\", element=[500,320])</answer>",
        "action": {"name": "Tap", "element": [500, 320], "finish": false,
                   "raw": "do(action=\"Tap\", element=[500,320])", "description": "点击 [500, 320]"},
        "succeeded": true,
        "message": "",
        "timings_ms": {"screenshot": 120, "model": 3400, "action": 800},
        "usage": {"prompt_tokens": 1200, "completion_tokens": 80, "cached_tokens": 1000}
    })J");
    // The exact match pins field names, nesting and the byte count of the PNG; the reasoning stays
    // raw here, because escaping only belongs on the page.
    EXPECT_EQ(step1, expectedStep1);
    // What a step never reached is absent, not zero.
    const Json step2 = readJson(platform::joinPath(dir, "step-002.json"));
    EXPECT_FALSE(step2.contains("action"));
    EXPECT_FALSE(step2.contains("usage"));
    EXPECT_FALSE(step2.contains("reply"));
    EXPECT_EQ(step2["succeeded"], false);
    EXPECT_EQ(step2["message"], kLongError);
    // Timings list only the phases the step reached, so there is no "action" key.
    EXPECT_EQ(step2["timings_ms"], Json::parse(R"({"screenshot": 110, "model": 900})"));
    EXPECT_EQ(readJson(platform::joinPath(dir, "step-003.json"))["action"]["finish"], true);

    Json run = readJson(platform::joinPath(dir, "run.json"));
    ASSERT_TRUE(run.is_object());
    EXPECT_TRUE(run["started"].is_string());
    EXPECT_TRUE(run["ended"].is_string());
    // The two readable times depend on the zone and the format, so they are only type-checked and
    // then removed before the exact comparison.
    run.erase("started");
    run.erase("ended");
    // Sums across steps: prompt 1200+1500=2700, completion 80+60=140, cached 1000; screenshot
    // 120+110+100=330 ms, model 3400+900+2000=6300 ms, action 800+0=800 ms. Step two is the single
    // failed step.
    EXPECT_EQ(run, Json::parse(R"({
        "task": "打开设置 <b>", "model": "vision-model", "pid": 4242,
        "started_unix_ms": )" + std::to_string(1797100000250LL) + R"(,
        "outcome": "finished", "message": "Done", "steps": 3, "duration_ms": 7000,
        "failed_steps": 1, "last_screenshot": "step-003.png",
        "tokens": {"prompt_tokens": 2700, "completion_tokens": 140, "cached_tokens": 1000},
        "timings_ms": {"screenshot": 330, "model": 6300, "action": 800}
    })"));

    const auto page = platform::readFile(platform::joinPath(dir, "index.html")).value_or("");
    EXPECT_EQ(occurrences(page, "<section class=\"step\""), 3u);
    EXPECT_EQ(occurrences(page, "<script"), 0u);
    const auto list = platform::readFile(platform::joinPath(traceDir, "index.html")).value_or("");
    // The run list in the trace folder links to each run page by a path relative to itself.
    EXPECT_NE(list.find("href=\"" + localFolderTime(kStart) + "-4242/index.html\""), std::string::npos);

    // The trace is handed no settings, so nothing key-like can be in it.
    for (const auto& name : namesIn(dir)) {
        auto text = platform::readFile(platform::joinPath(dir, name)).value_or("");
        EXPECT_TRUE(name.ends_with(".png") ||
                    (text.find("Bearer") == std::string::npos && text.find("api_key") == std::string::npos))
            << name;
    }
}

// The writer goes out of scope with no endRun, like a process killed mid-run, so each recordStep
// must leave its files complete.
TEST_F(TraceWriterTest, RunWithoutEndKeepsEveryRecordedStepComplete) {
    {
        TraceWriter writer(temp.path(), clock);
        writer.beginRun(start());
        clock.time += milliseconds(4000);
        writer.recordStep(tapStep());
        clock.time += milliseconds(3000);
        writer.recordStep(failedModelStep());
        // Killed here: no endRun, no destructor work relied on.
    }
    const std::string dir = platform::joinPath(temp.path(), localFolderTime(kStart) + "-4242");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"index.html", "run.json", "step-001.json", "step-001.png",
                                                   "step-002.json", "step-002.png"}));
    EXPECT_EQ(platform::readFile(platform::joinPath(dir, "step-002.png")), png2);
    EXPECT_EQ(readJson(platform::joinPath(dir, "step-002.json"))["step"], 2);

    const Json run = readJson(platform::joinPath(dir, "run.json"));
    EXPECT_EQ(run["outcome"], "unfinished");
    EXPECT_EQ(run["steps"], 2);
    // With no end given, the duration is the clock time at the last recorded step, 4000 + 3000 =
    // 7000 ms. Tokens come from step one only, since step two has none.
    EXPECT_EQ(run["duration_ms"], 7000);
    EXPECT_EQ(run["tokens"], Json::parse(R"({"prompt_tokens": 1200, "completion_tokens": 80, "cached_tokens": 1000})"));
    EXPECT_FALSE(run.contains("ended"));
    const auto page = platform::readFile(platform::joinPath(dir, "index.html")).value_or("");
    EXPECT_EQ(occurrences(page, "<section class=\"step\""), 2u);
    // The page shows its own wording for a run that never ended.
    EXPECT_NE(page.find("未结束"), std::string::npos);
}

TEST_F(TraceWriterTest, RunsNeverShareAFolder) {
    // All three start in the same clock second. A second run with the same pid gets a "-2" suffix,
    // while a different pid needs none.
    TraceWriter first(temp.path(), clock), samePid(temp.path(), clock), otherPid(temp.path(), clock);
    first.beginRun(start(77));
    samePid.beginRun(start(77));  // a reused process id within the same second
    otherPid.beginRun(start(78));
    const std::string base = platform::joinPath(temp.path(), localFolderTime(kStart));
    EXPECT_EQ(first.runDirectory(), base + "-77");
    EXPECT_EQ(samePid.runDirectory(), base + "-77-2");
    EXPECT_EQ(otherPid.runDirectory(), base + "-78");
    // The suffix only changes the folder name; the recorded pid stays 77.
    EXPECT_EQ(readJson(platform::joinPath(samePid.runDirectory(), "run.json"))["pid"], 77);
}

TEST_F(TraceWriterTest, ScreenshotKeepsItsTypeAndAStepWithoutOneWritesNoImage) {
    TraceWriter writer(temp.path(), clock);
    writer.beginRun(start());
    StepTrace jpeg = failedModelStep();
    jpeg.number = 1;
    // The bytes are not checked as an image; the file extension and mime_type follow
    // screenshotMimeType alone.
    jpeg.screenshot = "\xFF\xD8\xFF\xE0 not really a jpeg";
    jpeg.screenshotMimeType = "image/jpeg";
    writer.recordStep(jpeg);
    StepTrace none;
    none.number = 2;
    none.message = "Failed to capture screenshot";
    // A step with no screenshot gets neither a screenshot entry in its JSON nor an image file.
    writer.recordStep(none);

    EXPECT_EQ(platform::readFile(platform::joinPath(writer.runDirectory(), "step-001.jpg")), std::string(jpeg.screenshot));
    EXPECT_EQ(readJson(platform::joinPath(writer.runDirectory(), "step-001.json"))["screenshot"]["mime_type"],
              "image/jpeg");
    EXPECT_FALSE(readJson(platform::joinPath(writer.runDirectory(), "step-002.json")).contains("screenshot"));
    EXPECT_EQ(namesIn(writer.runDirectory()).count("step-002.png"), 0u);
}

TEST_F(TraceWriterTest, WriteFailuresAreKeptNotThrownAndTheFirstOneWins) {
    // The trace folder's place is taken by a file.
    const std::string blocked = platform::joinPath(temp.path(), "blocked");
    ASSERT_TRUE(platform::writeFileAtomic(blocked, "x"));
    // One parent in the path is a regular file, so creating the folder fails with "Not a
    // directory". Later calls neither throw nor replace that error, and runDirectory stays empty.
    TraceWriter cannotStart(platform::joinPath(blocked, "traces"), clock);
    cannotStart.beginRun(start());
    cannotStart.recordStep(tapStep());
    cannotStart.endRun(runEnd(RunOutcome::Interrupted, std::nullopt, kStart));
    EXPECT_EQ(cannotStart.firstError(),
              "could not create the trace folder " + platform::joinPath(blocked, "traces") + ": Not a directory");
    EXPECT_EQ(cannotStart.runDirectory(), "");

    // The run's folder disappears half-way: every later write fails, the first failure is what is kept.
    TraceWriter loses(platform::joinPath(temp.path(), "t"), clock);
    loses.beginRun(start());
    const std::string dir = loses.runDirectory();
    // The run folder is removed after beginRun. The kept error names step-001.png, so the step's
    // image is the first write that fails, and the error from endRun does not overwrite it.
    std::filesystem::remove_all(dir);
    loses.recordStep(tapStep());
    loses.endRun(runEnd(RunOutcome::StepLimit, std::nullopt, kStart));
    EXPECT_EQ(loses.firstError(),
              "could not write the trace file " + platform::joinPath(dir, "step-001.png") + ": No such file or directory");
}

TEST_F(TraceWriterTest, RunListIsNewestFirstAndPassesOverWhatItCannotRead) {
    auto plant = [&](const std::string& folder, std::string_view runJson) {
        ASSERT_TRUE(platform::createDirectories(platform::joinPath(temp.path(), folder)));
        ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(temp.path(), folder + "/run.json"), runJson));
    };
    plant("older", R"({"task": "older task", "started_unix_ms": 1000, "outcome": "step_limit"})");
    plant("newer", R"({"task": "newer task", "started_unix_ms": 3000, "outcome": "finished"})");
    plant("garbled", R"({"task": "garbled task", )");
    plant("wrong-types", R"({"task": 5, "started_unix_ms": "soon", "outcome": [], "steps": {}})");
    ASSERT_TRUE(platform::createDirectories(platform::joinPath(temp.path(), "no-run-json")));
    ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(temp.path(), "stray-file"), "x"));

    TraceWriter writer(temp.path(), clock);
    writer.beginRun(start());
    writer.endRun(runEnd(RunOutcome::Finished, std::nullopt, kStart));
    EXPECT_EQ(writer.firstError(), std::nullopt);

    const auto list = platform::readFile(platform::joinPath(temp.path(), "index.html")).value_or("");
    const auto current = list.find("href=\"" + localFolderTime(kStart) + "-4242/index.html\"");
    const auto newer = list.find("href=\"newer/index.html\"");
    const auto older = list.find("href=\"older/index.html\"");
    const auto wrongTypes = list.find("href=\"wrong-types/index.html\"");
    ASSERT_NE(current, std::string::npos);
    ASSERT_NE(newer, std::string::npos);
    ASSERT_NE(older, std::string::npos);
    // Ordering is by started_unix_ms, descending: 1797100000250 for the current run, then 3000,
    // then 1000.
    EXPECT_LT(current, newer);
    EXPECT_LT(newer, older);
    EXPECT_LT(older, wrongTypes) << "a run without a readable start time goes last";
    EXPECT_EQ(list.find("garbled"), std::string::npos);
    EXPECT_EQ(list.find("no-run-json"), std::string::npos);
    EXPECT_EQ(occurrences(list, "<li class=\"run"), 4u);
}

TEST_F(TraceWriterTest, KeysEchoedByTheModelOrTheServiceAreMaskedInEveryFileAndPage) {
    const std::string key = "sk-live-0123456789";
    // The quote and backslash are escaped in JSON, so masking has to act on the raw text;
    // searching the files for "quoted" catches a key that slipped through in escaped form.
    const std::string fallbackKey = "fb-\"quoted\\key";  // a key JSON must escape is masked too
    // The key list goes in as the third argument; the run's task, reasoning, reply, action text,
    // message and end message all carry keys.
    TraceWriter writer(temp.path(), clock, {key, "", fallbackKey});
    writer.beginRun({"task naming " + key, "vision-model", kStart, 4242});
    StepTrace step = tapStep();
    step.reasoning = "the key is " + key + " and " + fallbackKey;
    step.reply = "<answer>do(action=\"Type\", text=\"" + key + "\")</answer>";
    step.action->text = key;
    step.message = "Model service: HTTP 401: Incorrect API key provided: " + key;
    writer.recordStep(step);
    writer.endRun(runEnd(RunOutcome::Finished, "finished with " + fallbackKey, kStart));

    std::vector<std::string> files;
    for (const auto& name : namesIn(writer.runDirectory())) files.push_back(platform::joinPath(writer.runDirectory(), name));
    files.push_back(platform::joinPath(temp.path(), "index.html"));
    for (const auto& path : files) {
        if (path.ends_with(".png")) continue;
        const auto text = platform::readFile(path).value_or("");
        EXPECT_EQ(text.find("sk-live"), std::string::npos) << path;
        EXPECT_EQ(text.find("quoted"), std::string::npos) << path;
    }
    const Json recorded = readJson(platform::joinPath(writer.runDirectory(), "step-001.json"));
    // Each occurrence of any key becomes "***", including the escaped-character key.
    EXPECT_EQ(recorded["reasoning"], "the key is *** and ***");
    EXPECT_EQ(recorded["action"]["text"], "***");
}

// A reply of megabytes is kept whole in its step's record, and shown on the page only up to a
// bound: eight such steps leave the page small, and the writer keeps none of them.
TEST_F(TraceWriterTest, LongRepliesStayWholeInTheirRecordsAndBoundedOnThePage) {
    TraceWriter writer(temp.path(), clock);
    writer.beginRun(start());
    // 2 << 20 is 2 MiB of 'r' with a marker at its very end, far past what the page shows.
    const std::string reply = std::string(2 << 20, 'r') + "END-OF-REPLY";
    std::uintmax_t largestPage = 0;
    for (int number = 1; number <= 8; ++number) {
        StepTrace step = failedModelStep();
        step.number = number;
        step.reply = reply;
        step.reasoning = std::string(1 << 20, 'q');
        step.message = std::string(1 << 20, 'm');
        writer.recordStep(step);
        // The page is rewritten at each step, so its size is checked after every step and not only
        // at the end.
        largestPage = std::max(largestPage, std::filesystem::file_size(platform::joinPath(writer.runDirectory(), "index.html")));
    }
    writer.endRun(runEnd(RunOutcome::StepLimit, std::nullopt, kStart));
    EXPECT_EQ(readJson(platform::joinPath(writer.runDirectory(), "step-008.json"))["reply"], reply);
    const auto page = platform::readFile(platform::joinPath(writer.runDirectory(), "index.html")).value_or("");
    // The bound allows four shown texts of kShownTextBytes per step for eight steps, plus 64 KiB
    // for the rest of the page.
    EXPECT_LT(largestPage, 8u * 4u * kShownTextBytes + 64u * 1024u);
    EXPECT_EQ(page.find("END-OF-REPLY"), std::string::npos);
    // The page drops the reply's tail but links to the step's JSON, which keeps the whole reply.
    EXPECT_NE(page.find("href=\"step-008.json\""), std::string::npos);
}

TEST_F(TraceWriterTest, StepsThatAllFailedAlikeMakeAFailedRunWithTheirCause) {
    // The cause spans two lines, so the check also shows that the page keeps the newline.
    const std::string refused = "No response from model\nModel service: HTTP 401 from https://x/chat/completions: "
                                "Incorrect API key provided";
    struct Case {
        const char* name;
        std::vector<std::pair<bool, std::string>> steps;  // succeeded, message
        RunOutcome outcome;
        const char* expected;
        std::optional<std::string> message;
    };
    // A step-limit run turns "failed" only when every step failed with one and the same non-empty
    // message, and that message becomes the run's message; differing causes, any success, empty
    // messages or a non-step-limit outcome leave the outcome alone and set no message.
    const std::vector<Case> cases = {
        {"every step refused", {{false, refused}, {false, refused}, {false, refused}}, RunOutcome::StepLimit, "failed",
         refused},
        {"one step", {{false, refused}}, RunOutcome::StepLimit, "failed", refused},
        {"causes differ", {{false, refused}, {false, "No action in the reply"}}, RunOutcome::StepLimit, "step_limit", {}},
        {"a step succeeded", {{false, refused}, {true, ""}, {false, refused}}, RunOutcome::StepLimit, "step_limit", {}},
        {"failed without a word", {{false, ""}, {false, ""}}, RunOutcome::StepLimit, "step_limit", {}},
        {"interrupted keeps its outcome", {{false, refused}}, RunOutcome::Interrupted, "interrupted", {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        TraceWriter writer(temp.path(), clock);
        // A distinct pid per case keeps each case's run in its own folder, though all start in the
        // same second.
        writer.beginRun(start(static_cast<std::int64_t>(100 + i)));
        std::int64_t number = 0;
        for (const auto& [succeeded, message] : c.steps) {
            StepTrace step;
            step.number = ++number;
            step.succeeded = succeeded;
            step.message = message;
            writer.recordStep(step);
        }
        writer.endRun(runEnd(c.outcome, std::nullopt, kStart));
        const Json run = readJson(platform::joinPath(writer.runDirectory(), "run.json"));
        EXPECT_EQ(run["outcome"], c.expected);
        // An absent message reads as nullopt, so cases that expect none also check that the key is
        // missing.
        EXPECT_EQ(run.contains("message") ? std::optional<std::string>(run["message"]) : std::nullopt, c.message);
        if (c.message) {
            const auto page = platform::readFile(platform::joinPath(writer.runDirectory(), "index.html")).value_or("");
            EXPECT_NE(page.find("<span class=\"outcome other\">失败</span> <span class=\"finish-message\">No response "
                                "from model\nModel service: HTTP 401"),
                      std::string::npos);
        }
    }
}

TEST_F(TraceWriterTest, AGroupedRunKeepsItsGroupAndLinksToTheGroupsPage) {
    // The group's label becomes the page heading; the third field is the group page's path.
    const runrecord::RunGroup group{"shop-1", "购物: 酸奶", platform::joinPath(temp.path(), "report/shopping.html"),
                                    "进入搜索页"};
    TraceWriter writer(platform::joinPath(temp.path(), "traces"), clock, {}, group);
    writer.beginRun(start());
    writer.endRun(runEnd(RunOutcome::Finished, "ok", kStart));
    // The group is written into run.json and reads back through groupFromJson with its label
    // intact.
    EXPECT_EQ(runrecord::groupFromJson(readJson(platform::joinPath(writer.runDirectory(), "run.json"))["group"])->label,
              "进入搜索页");
    const auto page = platform::readFile(platform::joinPath(writer.runDirectory(), "index.html")).value_or("");
    // From traces/<run>/ the group page is two levels up, hence "../../report/shopping.html".
    EXPECT_NE(page.find("<a class=\"group-page\" href=\"../../report/shopping.html\">购物: 酸奶</a></p>\n"
                        "<h1 class=\"task\">进入搜索页</h1>"),
              std::string::npos);
    const auto list = platform::readFile(platform::joinPath(temp.path(), "traces/index.html")).value_or("");
    // From the run list in traces/ the same page is one level up, and the list heads the run with
    // the group's title.
    EXPECT_NE(list.find("<h2><a href=\"../report/shopping.html\">购物: 酸奶</a></h2>"), std::string::npos);
}

}  // namespace

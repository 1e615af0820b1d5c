/*
 * Runs TapwrightRunner against small shell agents and a fake process runner to pin down several
 * things: how a phone task becomes a command line, where its record and finish files live, and how
 * those files, the exit status, the output and the agent's result record become a TaskResult. Each
 * fixture test changes into a fresh private folder, so the runner's tmp/ files land there and
 * leftInTmp can check they were removed. FixedClock makes the file names predictable. Every agent
 * script starts with kPrelude, which saves its arguments to args.txt and sets $rec and $fin from
 * -r and -f, so taskFile can read back the paths the runner chose.
 */
#include "basketeer/phone/TapwrightRunner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/Text.h"

namespace basketeer {
namespace {

using nlohmann::json;

// Builds a PhoneTask with a fixed stage label and an optional run group; that label is what the
// group test expects the agent to receive.
PhoneTask phoneTask(std::string instruction, std::optional<runrecord::RunGroup> group = std::nullopt) {
    return {std::move(instruction), "搜索商品", std::nullopt, std::move(group)};
}

// Parses the agent's options the way tapwright does, then runs the case's body with
// $rec and $fin set. The arguments are saved to args.txt beside the script.
constexpr const char* kPrelude = R"SH(#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/args.txt"
while [ $# -gt 0 ]; do
  case "$1" in
    -c) shift 2;;
    -r) rec="$2"; shift 2;;
    -f) fin="$2"; shift 2;;
    *) shift;;
  esac
done
mkdir -p "$(dirname "$rec")"
)SH";

// Frozen at 1772352309123 ms since the epoch, the number that appears in the expected record and
// finish file names; sleepFor returns at once.
class FixedClock : public platform::Clock {
public:
    std::chrono::system_clock::time_point time{std::chrono::milliseconds(1772352309123)};
    std::chrono::system_clock::time_point now() override { return time; }
    void sleepFor(std::chrono::milliseconds) override {}
};

// Runs each test in a fresh working directory, where the executor puts its tmp/ files.
class TapwrightRunnerTest : public testing::Test {
protected:
    // Changing directory makes currentDirectory() and the runner's relative tmp/ resolve inside
    // the private folder; TearDown restores the old directory so later tests are unaffected.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        previousDirectory = platform::currentDirectory();
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(previousDirectory.c_str()), 0); }

    std::string path(const std::string& name) const { return platform::joinPath(dir.path(), name); }

    // Writes the prelude plus the case body as agent.sh and sets its mode; 0644 gives an agent
    // that exists but cannot be executed.
    std::string writeAgent(const std::string& body, mode_t mode = 0755) {
        const auto agent = path("agent.sh");
        EXPECT_TRUE(platform::writeFileAtomic(agent, std::string(kPrelude) + body));
        EXPECT_EQ(::chmod(agent.c_str(), mode), 0);
        return agent;
    }

    // Builds a new runner on every call with the real process runner, all sharing this fixture's
    // console and clock.
    TaskResult run(const std::string& agent, std::optional<std::string> configPath = std::nullopt) {
        TapwrightRunner executor(agent, std::move(configPath), platform::systemProcessRunner(), console, clock);
        return executor.execute(phoneTask("打开山姆"));
    }

    // What the tasks left in <cwd>/tmp: nothing, when each removed its folder.
    std::vector<std::string> leftInTmp() const {
        std::vector<std::string> left;
        // The error_code overload leaves the list empty when tmp/ does not exist, which counts as
        // nothing left.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(platform::currentDirectory() + "/tmp", error))
            left.push_back(entry.path().string());
        return left;
    }

    // The task folder and file name of the -r or -f argument the agent got.
    std::pair<std::string, std::string> taskFile(const std::string& option) const {
        // args.txt holds one argument per line; the value after the first matching option is split
        // at its last slash, and an absent option gives an empty pair.
        const auto args = platform::split(platform::readFile(path("args.txt")).value_or(""), "\n");
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] != option) continue;
            const auto slash = args[i + 1].find_last_of('/');
            return {args[i + 1].substr(0, slash), args[i + 1].substr(slash + 1)};
        }
        return {};
    }

    platform::PrivateTempDir dir{"phone-executor-test"};
    std::string previousDirectory;
    FixedClock clock;
    std::ostringstream console;
};

TEST_F(TapwrightRunnerTest, ArgumentsAndFileNames) {
    const auto agent = writeAgent("echo Task completed > \"$fin\"\n");
    ASSERT_TRUE(run(agent, "/etc/config.ini").succeeded);
    // Both files in one folder made for the task alone.
    const auto [recordFolder, recordName] = taskFile("-r");
    const auto tmp = platform::currentDirectory() + "/tmp/";
    EXPECT_TRUE(recordFolder.starts_with(tmp + "tapwright_")) << recordFolder;
    EXPECT_EQ(recordName, "tapwright_record_1772352309123.txt");
    // The whole argument list in order: -c and its path, -r and the record file, -f and the finish
    // file, then the instruction last.
    EXPECT_EQ(platform::readFile(path("args.txt")), "-c\n/etc/config.ini\n-r\n" + recordFolder + "/" + recordName +
                                                        "\n-f\n" + recordFolder +
                                                        "/tapwright_finish_1772352309123.txt\n打开山姆\n");
    // The runner removed the task folder after reading both files.
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});

    // Without a configuration file the agent gets no -c at all; an empty one is passed on as it is.
    ASSERT_TRUE(run(agent).succeeded);
    // front() being -r shows that no -c pair comes before it.
    EXPECT_EQ(platform::split(*platform::readFile(path("args.txt")), "\n").front(), "-r");
    ASSERT_TRUE(run(agent, "").succeeded);
    // Index 1 is the value after -c, here the empty string passed through unchanged.
    EXPECT_EQ(platform::split(*platform::readFile(path("args.txt")), "\n")[1], "");
}

TEST_F(TapwrightRunnerTest, APhonesRunnerGivesItsAgentTheSerialAndFilesOfItsOwn) {
    // The serial reaches this child alone, replacing one the program itself was started with.
    ::setenv("PHONE_AGENT_DEVICE", "inherited", 1);
    const auto agent = writeAgent("printf '%s' \"$PHONE_AGENT_DEVICE\" > device.txt; echo done > \"$fin\"\n");
    // The trailing braces hold the device serial, a tag added to the task file names as _2, and an
    // empty replay folder, as this test and the replay test show.
    TapwrightRunner phone2(agent, std::nullopt, platform::systemProcessRunner(), console, clock,
                           {"emulator-5556", "2", ""});
    ASSERT_TRUE(phone2.execute(phoneTask("打开山姆")).succeeded);
    ::unsetenv("PHONE_AGENT_DEVICE");
    EXPECT_EQ(platform::readFile(path("device.txt")), "emulator-5556");
    // Same clock value as in the other tests, with the runner's tag appended, so runners with
    // different tags get different file names.
    EXPECT_EQ(taskFile("-r").second, "tapwright_record_1772352309123_2.txt");
}

// The probe's case: another user's ./tmp, open to all, where a link waits at each name the task
// files had. The files go elsewhere, the link's target stays untouched, and the console says why.
TEST_F(TapwrightRunnerTest, ATmpFolderOthersCanChangeIsPassedOver) {
    const auto agent = writeAgent("echo page text >> \"$rec\"; echo '{\"result_count\": 5}' > \"$fin\"\n");
    const auto tmp = platform::currentDirectory() + "/tmp";
    // mkdir's mode is masked by the umask, so chmod sets 0777 explicitly.
    ASSERT_EQ(::mkdir(tmp.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);
    // Under root the folder is also given to another owner, and the expected message switches from
    // the writable-by-others wording to the owned-by-another-user wording.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(tmp.c_str(), 65534, 65534), 0);  // nobody's
    }
    ASSERT_TRUE(platform::writeFileAtomic(path("victim.txt"), "mine\n"));
    // The symlinks sit at exactly the names the fixed clock produces, and both point at
    // victim.txt.
    for (const char* kind : {"record", "finish"}) {
        const auto link = tmp + "/tapwright_" + kind + "_1772352309123.txt";
        ASSERT_EQ(::symlink(path("victim.txt").c_str(), link.c_str()), 0);
    }

    TapwrightRunner executor(agent, std::nullopt, platform::systemProcessRunner(), console, clock);
    // Two tasks run on one runner, so the console check can show the warning is printed once
    // across both.
    const auto first = executor.execute(phoneTask("记录"));
    ASSERT_TRUE(executor.execute(phoneTask("记录")).succeeded);
    ASSERT_TRUE(first.succeeded);
    // The record still reaches the result, though it was written outside ./tmp.
    EXPECT_EQ(first.record, "page text\n");
    EXPECT_EQ(platform::readFile(path("victim.txt")), "mine\n");
    // The last run's -r folder begins with the system temp directory followed by /tapwright_.
    EXPECT_EQ(taskFile("-r").first.rfind(platform::systemTempDirectory() + "/tapwright_", 0), 0u);
    EXPECT_FALSE(platform::fileExists(taskFile("-r").first)) << "removed with the task";
    const auto expected = root ? "任务文件目录 " + tmp + " 属于其他用户，本次改用系统临时目录（请删除它，或在自己的目录中运行）\n"
                               : "任务文件目录 " + tmp + " 可被其他用户写入，本次改用系统临时目录（请执行: chmod go-w " + tmp + "）\n";
    // The warning must lead the console output, and the search from offset 1 shows it appears only
    // once.
    EXPECT_EQ(console.str().substr(0, expected.size()), expected);
    EXPECT_EQ(console.str().find("任务文件目录", 1), std::string::npos) << "said once";
}

TEST_F(TapwrightRunnerTest, AReplayFolderReachesTheAgentOnlyWhenSet) {
    // ${VAR-unset} prints unset only when the variable is absent, so a variable exported as empty
    // would show as empty instead.
    const auto agent = writeAgent("printf '%s' \"${PHONE_AGENT_REPLAY_DIR-unset}\" > replay.txt; echo done > \"$fin\"\n");
    TapwrightRunner plain(agent, std::nullopt, platform::systemProcessRunner(), console, clock);
    ASSERT_TRUE(plain.execute(phoneTask("打开山姆")).succeeded);
    EXPECT_EQ(platform::readFile(path("replay.txt")), "unset");
    // A non-empty third trailing value reaches the child as PHONE_AGENT_REPLAY_DIR.
    TapwrightRunner replaying(agent, std::nullopt, platform::systemProcessRunner(), console, clock,
                              {"", "", "/srv/replay"});
    ASSERT_TRUE(replaying.execute(phoneTask("打开山姆")).succeeded);
    EXPECT_EQ(platform::readFile(path("replay.txt")), "/srv/replay");
}

// Each case's result written out as the failure messages show it: the parts present, keys sorted.
TEST_F(TapwrightRunnerTest, ResultDictionaries) {
    struct Case {
        const char* name;
        const char* body;
        bool succeeded;
        json result;
    };
    // Standard output is trimmed into raw_output. A finish that parses as a JSON object stays an
    // object, and any other text, arrays included, stays a verbatim string. An empty or non-UTF-8
    // record is dropped. An empty, missing or non-UTF-8 finish fails with the empty-message error.
    // A non-zero status fails with its own error and drops finish and record. Output that is not
    // UTF-8 becomes an empty raw_output.
    const Case cases[] = {
        {"object finish with record",
         "echo '  agent says hi  '\nprintf '{\"result_count\": 5}' > \"$fin\"\nprintf 'line1\\nline2\\n' > \"$rec\"\n",
         true,
         {{"finish", {{"result_count", 5}}}, {"record", "line1\nline2\n"}, {"raw_output", "agent says hi"}}},
        {"empty object finish", "printf '{}' > \"$fin\"\n", true,
         {{"finish", json::object()}, {"raw_output", ""}}},
        {"text finish kept untrimmed", "printf '  done\\n' > \"$fin\"\n", true,
         {{"finish", "  done\n"}, {"raw_output", ""}}},
        {"array finish is text", "printf '[1, 2]' > \"$fin\"\n", true,
         {{"finish", "[1, 2]"}, {"raw_output", ""}}},
        {"empty record dropped", "printf ok > \"$fin\"\n: > \"$rec\"\n", true,
         {{"finish", "ok"}, {"raw_output", ""}}},
        {"record not UTF-8 dropped", "printf ok > \"$fin\"\nprintf 'a\\377b' > \"$rec\"\n", true,
         {{"finish", "ok"}, {"raw_output", ""}}},
        {"empty finish", "echo out\n: > \"$fin\"\nprintf rec > \"$rec\"\n", false,
         {{"error", "异常：finish action的message为空"}, {"raw_output", "out"}}},
        {"no finish file (step limit)", "echo '=== MAX STEPS REACHED ==='\n", false,
         {{"error", "异常：finish action的message为空"}, {"raw_output", "=== MAX STEPS REACHED ==="}}},
        {"finish not UTF-8", "printf '\\377' > \"$fin\"\n", false,
         {{"error", "异常：finish action的message为空"}, {"raw_output", ""}}},
        {"non-zero status", "printf '\\nhello\\n\\n'\nprintf ok > \"$fin\"\nprintf rec > \"$rec\"\nexit 2\n", false,
         {{"error", "Process exited with status 2"}, {"raw_output", "hello"}}},
        {"output not UTF-8", "printf 'a\\377\\n'\nprintf ok > \"$fin\"\n", true,
         {{"finish", "ok"}, {"raw_output", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = run(writeAgent(c.body));
        EXPECT_EQ(task.succeeded, c.succeeded);
        // json::dump of an object writes its keys sorted, matching the order describeResult is
        // expected to print.
        EXPECT_EQ(describeResult(task), c.result.dump());
        EXPECT_FALSE(task.interrupted);
        // Every case, failed ones included, must leave tmp/ empty.
        EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
    }
}

// What the agent's result record adds: the cause of a failed task, a phone gone, a standing refusal,
// the trace folder and the tokens. The console is not read for any of it.
TEST_F(TapwrightRunnerTest, WhatTheResultRecordTells) {
    // A no_screenshot cause with a run folder and token counts; its text should become the
    // result's cause, set phoneGone, and give the trace folder and prompt tokens.
    const std::string gone = R"({"outcome":"no_screenshot","cause":{"kind":"no_screenshot","text":"adb: device offline"},)"
                             R"("steps":2,"failed_steps":1,"tokens":{"prompt_tokens":900,"completion_tokens":40},)"
                             R"("run_folder":"/traces/20260301-080509-7"})";
    // A service_refused cause, which should set serviceRefused.
    const std::string refused = R"({"outcome":"failed","cause":{"kind":"service_refused","text":"Model service: HTTP 451"}})";
    const std::string finished = R"({"outcome":"finished","message":"ok","tokens":{"prompt_tokens":5,"completion_tokens":7}})";
    // An action cause under a step-limit outcome: it is dropped when the agent still writes a
    // finish, and reported when the agent exits 3.
    const std::string stepFailed = R"({"outcome":"step_limit","cause":{"kind":"action","text":"Action failed: tap"}})";
    struct Case {
        const char* name;
        std::string record;  // what the agent leaves in its result file; empty: nothing
        std::string body;
        bool succeeded;
        std::optional<std::string> cause;
        bool phoneGone;
        bool serviceRefused;
        std::optional<std::string> folder;
        std::optional<std::int64_t> promptTokens;
    };
    // Without a usable result record, the cause is built from how the process ended: its exit
    // status or the signal that killed it. A garbled record counts as none, and a run that wrote a
    // finish still succeeds without a record.
    const Case cases[] = {
        // The console says otherwise: only the record counts.
        {"the phone gone", gone, "echo 'Action failed: not this'\n", false, "adb: device offline", true, false,
         "/traces/20260301-080509-7", 900},
        {"a standing refusal", refused, "exit 0\n", false, "Model service: HTTP 451", false, true, std::nullopt,
         std::nullopt},
        {"a finished run carries no cause", finished, "printf ok > \"$fin\"\n", true, std::nullopt, false, false,
         std::nullopt, 5},
        {"a finished run whose earlier step failed", stepFailed, "printf ok > \"$fin\"\n", true, std::nullopt, false,
         false, std::nullopt, std::nullopt},
        {"a failed run with its status", stepFailed, "exit 3\n", false, "Action failed: tap", false, false,
         std::nullopt, std::nullopt},
        {"no record, clean exit", "", "echo 'Failed to capture screenshot'\n", false,
         "tapwright 结束时没有留下运行结果（退出状态 0）", false, false, std::nullopt, std::nullopt},
        {"no record, a status", "", "exit 2\n", false, "tapwright 结束时没有留下运行结果（退出状态 2）", false, false,
         std::nullopt, std::nullopt},
        {"no record, killed", "", "kill -9 $$\n", false, "tapwright 结束时没有留下运行结果（被信号 9 终止）", false,
         false, std::nullopt, std::nullopt},
        {"an older agent that finished", "", "printf ok > \"$fin\"\n", true, std::nullopt, false, false, std::nullopt,
         std::nullopt},
        {"a garbled record", "{\"outcome\":", "exit 1\n", false, "tapwright 结束时没有留下运行结果（退出状态 1）", false,
         false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::writeFileAtomic(path("record.json"), c.record));
        // [ -s ] is true only for a non-empty file, so the agent copies record.json to the path
        // the runner gives in PHONE_AGENT_RESULT_FILE only when the case has a record.
        const auto result = run(writeAgent("[ -s record.json ] && cp record.json \"$PHONE_AGENT_RESULT_FILE\"\n" + c.body));
        EXPECT_EQ(result.succeeded, c.succeeded);
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_EQ(result.phoneGone, c.phoneGone);
        EXPECT_EQ(result.serviceRefused, c.serviceRefused);
        EXPECT_EQ(result.traceFolder, c.folder);
        // Only prompt tokens are compared, and only when the record carried tokens.
        EXPECT_EQ(result.tokens ? std::optional(result.tokens->promptTokens) : std::nullopt, c.promptTokens);
        EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
    }
}

// The cause is shown under the failure line; the dictionary the line prints keeps its parts.
TEST_F(TapwrightRunnerTest, TheCauseStaysOutOfTheResultDictionary) {
    const auto agent = writeAgent(
        "echo 'Failed to capture screenshot'\n"
        "printf '{\"outcome\":\"no_screenshot\",\"cause\":{\"kind\":\"no_screenshot\",\"text\":\"adb: device offline\"}}' "
        "> \"$PHONE_AGENT_RESULT_FILE\"\n");
    // Only the result record supplies a cause here; the failure itself is still the empty-finish
    // error, because no finish file was written.
    const auto failedTask = run(agent);
    EXPECT_EQ(failedTask.cause, "adb: device offline");
    const json described = {{"error", "异常：finish action的message为空"}, {"raw_output", "Failed to capture screenshot"}};
    // The cause does not appear among the dictionary's keys.
    EXPECT_EQ(describeResult(failedTask), described.dump());
}

TEST_F(TapwrightRunnerTest, OutputIsEchoedWholeEvenWhenCharactersSplitAcrossWrites) {
    // "你好" with the first character cut between two writes.
    const auto agent = writeAgent(
        "printf 'start \\344\\275'\nsleep 0.1\nprintf '\\240\\345\\245\\275\\n' >&2\nprintf ok > \"$fin\"\n");
    // The first write ends in the middle of a character on stdout, and the rest arrives on stderr
    // after a pause. The console must show the character whole, and stderr lands in the same
    // collected output.
    const auto task = run(agent);
    EXPECT_TRUE(task.succeeded);
    EXPECT_EQ(console.str(), "start 你好\n");
    EXPECT_EQ(task.rawOutput, "start 你好");
}

TEST_F(TapwrightRunnerTest, BackgroundChildHoldingThePipeDoesNotBlock) {
    // The background sleep inherits the output pipe and holds it open for 300 seconds after the
    // script exits; the run must return when the agent exits instead of waiting for the pipe to
    // close.
    const auto agent = writeAgent("sleep 300 &\necho $! > \"$(dirname \"$0\")/bg.pid\"\necho started\nprintf ok > \"$fin\"\n");
    const auto task = run(agent);
    // The leftover sleep is killed through its saved pid whatever the result was.
    if (auto pid = platform::readFile(path("bg.pid")))
        if (auto value = platform::parseInt64(platform::trim(*pid)); value && *value > 0)
            ::kill(static_cast<pid_t>(*value), SIGKILL);
    EXPECT_TRUE(task.succeeded);
    ASSERT_TRUE(task.finish);
    EXPECT_EQ(std::get<std::string>(*task.finish), "ok");
    EXPECT_EQ(task.rawOutput, "started");
}

TEST_F(TapwrightRunnerTest, AgentThatCannotStartNamesThePath) {
    // Both a missing path and a file without execute permission must fail before any output, with
    // an error that starts with 执行失败: and names the path.
    const std::pair<const char*, std::string> cases[] = {
        {"missing", path("missing-agent")},
        {"not executable", writeAgent("printf ok > \"$fin\"\n", 0644)},
    };
    for (const auto& [name, agent] : cases) {
        SCOPED_TRACE(name);
        const auto task = run(agent);
        EXPECT_FALSE(task.succeeded);
        EXPECT_FALSE(task.finish || task.record);
        EXPECT_EQ(task.rawOutput, "");
        const auto error = task.error.value_or("");
        EXPECT_EQ(error.rfind("执行失败: ", 0), 0u) << error;
        EXPECT_NE(error.find(agent), std::string::npos) << error;
        EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
    }
    // An empty agent path also fails to start.
    const auto task = run("");
    EXPECT_FALSE(task.succeeded);
    EXPECT_EQ(task.error.value_or("").rfind("执行失败: ", 0), 0u);
}

// Hands back a chosen result after leaving both task files behind, like an agent stopped midway.
class FilesLeavingRunner : public platform::ProcessRunner {
public:
    platform::ProcessResult result;
    // Creates the folder and writes partial text at each -r and -f path in argv, then returns the
    // preset result, so each case can check that the runner removes the files whatever the
    // outcome.
    platform::ProcessResult run(const std::vector<std::string>& argv, const platform::OutputHandler&) override {
        for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-r" || argv[i] == "-f") {
                platform::createDirectories(platform::parentDirectory(argv[i + 1]));
                platform::writeFileAtomic(argv[i + 1], "partial");
            }
        }
        return result;
    }
};

TEST_F(TapwrightRunnerTest, InterruptedOrUnstartableTaskRemovesItsFiles) {
    FilesLeavingRunner runner;
    TapwrightRunner executor(path("agent"), std::nullopt, runner, console, clock);

    // The process started but was stopped by SIGINT; the task reports the interruption as its
    // error and keeps the trimmed output.
    runner.result.started = true;
    runner.result.interrupted = true;
    runner.result.termSignal = SIGINT;
    runner.result.output = "step 1\n";
    auto task = executor.execute(phoneTask("x"));
    EXPECT_FALSE(task.succeeded);
    EXPECT_TRUE(task.interrupted);
    EXPECT_EQ(describeResult(task), (json{{"error", "已中断"}, {"raw_output", "step 1"}}).dump());
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});

    runner.result = {};  // Ctrl-C before the child could start
    runner.result.interrupted = true;
    runner.result.startError = "interrupted";
    task = executor.execute(phoneTask("x"));
    EXPECT_TRUE(task.interrupted);
    EXPECT_EQ(task.error, "已中断");
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});

    runner.result = {};
    // A start failure is reported as 执行失败:, then the agent path, then the start error.
    runner.result.startError = "Permission denied";
    task = executor.execute(phoneTask("x"));
    EXPECT_FALSE(task.interrupted);
    EXPECT_EQ(task.error, "执行失败: " + path("agent") + ": Permission denied");
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});

    runner.result = {};
    runner.result.started = true;
    // A signal without the interruption flag is reported as an exit status equal to the signal
    // number, here 9.
    runner.result.termSignal = SIGKILL;
    task = executor.execute(phoneTask("x"));
    EXPECT_EQ(task.error, "Process exited with status 9");
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
}

// The agent learns its shopping run and stage through its environment, when the task belongs to one.
TEST_F(TapwrightRunnerTest, TheGroupReachesTheAgentLabelledByTheStage) {
    // The agent prints PHONE_AGENT_TRACE_GROUP, or unset when the runner did not set it.
    const auto agent = writeAgent("printf '%s' \"${PHONE_AGENT_TRACE_GROUP-unset}\"\n");
    const runrecord::RunGroup group{"20260301-080509-42", "购物: 酸奶", "/r/report-run.html", ""};
    TapwrightRunner runner(agent, std::nullopt, platform::systemProcessRunner(), console, clock);
    EXPECT_EQ(runner.execute(phoneTask("x")).rawOutput, "unset");
    // The variable holds the group as JSON. Read back, it carries the task's stage label in place
    // of the group's own label and keeps the page.
    const auto output = runner.execute(phoneTask("x", group)).rawOutput.value_or("");
    const auto given = runrecord::groupFromJson(json::parse(output, nullptr, false));
    ASSERT_TRUE(given) << output;
    EXPECT_EQ(given->label, "搜索商品");
    EXPECT_EQ(given->page, "/r/report-run.html");
}

TEST_F(TapwrightRunnerTest, RelativePathIsAFileNotAProgramOnPath) {
    TapwrightRunner executor("sh", std::nullopt, platform::systemProcessRunner(), console, clock);
    // A bare name becomes ./sh, a file in the working directory rather than a program looked up on
    // PATH; with no config there is no -c pair.
    EXPECT_EQ(executor.arguments("t", "r", "f"), (std::vector<std::string>{"./sh", "-r", "r", "-f", "f", "t"}));
    // No ./sh exists in the fresh folder, so the task fails to start.
    const auto task = executor.execute(phoneTask("t"));
    EXPECT_FALSE(task.succeeded);
    EXPECT_EQ(task.error.value_or("").rfind("执行失败: ", 0), 0u);
}

}  // namespace
}  // namespace basketeer

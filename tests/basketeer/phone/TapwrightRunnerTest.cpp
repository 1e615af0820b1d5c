#include "basketeer/phone/TapwrightRunner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "platform/Text.h"

namespace basketeer {
namespace {

using nlohmann::json;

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

class FixedClock : public platform::Clock {
public:
    std::chrono::system_clock::time_point time{std::chrono::milliseconds(1772352309123)};
    std::chrono::system_clock::time_point now() override { return time; }
    void sleepFor(std::chrono::milliseconds) override {}
};

// Runs each test in a fresh working directory, where the executor puts its tmp/ files.
class TapwrightRunnerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        previousDirectory = platform::currentDirectory();
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(previousDirectory.c_str()), 0); }

    std::string path(const std::string& name) const { return platform::joinPath(dir.path(), name); }

    std::string writeAgent(const std::string& body, mode_t mode = 0755) {
        const auto agent = path("agent.sh");
        EXPECT_TRUE(platform::writeFileAtomic(agent, std::string(kPrelude) + body));
        EXPECT_EQ(::chmod(agent.c_str(), mode), 0);
        return agent;
    }

    TaskResult run(const std::string& agent, std::optional<std::string> configPath = std::nullopt) {
        TapwrightRunner executor(agent, std::move(configPath), platform::systemProcessRunner(), console, clock);
        return executor.execute("打开山姆");
    }

    std::vector<std::string> leftInTmp() const {
        std::vector<std::string> left;
        for (const char* kind : {"record", "finish"}) {
            const auto file = platform::currentDirectory() + "/tmp/tapwright_" + kind + "_1772352309123.txt";
            if (platform::fileExists(file)) left.push_back(file);
        }
        return left;
    }

    platform::PrivateTempDir dir{"phone-executor-test"};
    std::string previousDirectory;
    FixedClock clock;
    std::ostringstream console;
};

TEST_F(TapwrightRunnerTest, ArgumentsAndFileNames) {
    const auto agent = writeAgent("echo Task completed > \"$fin\"\n");
    ASSERT_TRUE(run(agent, "/etc/config.ini").success);
    const auto tmp = platform::currentDirectory() + "/tmp/";
    EXPECT_EQ(platform::readFile(path("args.txt")),
              "-c\n/etc/config.ini\n-r\n" + tmp + "tapwright_record_1772352309123.txt\n-f\n" + tmp +
                  "tapwright_finish_1772352309123.txt\n打开山姆\n");

    // Without a configuration file the agent gets no -c at all; an empty one is passed on as it is.
    ASSERT_TRUE(run(agent).success);
    EXPECT_EQ(platform::split(*platform::readFile(path("args.txt")), "\n").front(), "-r");
    ASSERT_TRUE(run(agent, "").success);
    EXPECT_EQ(platform::split(*platform::readFile(path("args.txt")), "\n")[1], "");
}

TEST_F(TapwrightRunnerTest, APhonesRunnerGivesItsAgentTheSerialAndFilesOfItsOwn) {
    // The serial reaches this child alone, replacing one the program itself was started with.
    ::setenv("PHONE_AGENT_DEVICE", "inherited", 1);
    const auto agent = writeAgent("printf '%s' \"$PHONE_AGENT_DEVICE\" > device.txt; echo done > \"$fin\"\n");
    TapwrightRunner phone2(agent, std::nullopt, platform::systemProcessRunner(), console, clock, std::nullopt,
                           {"emulator-5556", "2", ""});
    ASSERT_TRUE(phone2.execute("打开山姆").success);
    ::unsetenv("PHONE_AGENT_DEVICE");
    EXPECT_EQ(platform::readFile(path("device.txt")), "emulator-5556");
    const auto tmp = platform::currentDirectory() + "/tmp/";
    EXPECT_EQ(platform::split(*platform::readFile(path("args.txt")), "\n")[1],
              tmp + "tapwright_record_1772352309123_2.txt");
}

TEST_F(TapwrightRunnerTest, AReplayFolderReachesTheAgentOnlyWhenSet) {
    const auto agent = writeAgent("printf '%s' \"${PHONE_AGENT_REPLAY_DIR-unset}\" > replay.txt; echo done > \"$fin\"\n");
    TapwrightRunner plain(agent, std::nullopt, platform::systemProcessRunner(), console, clock);
    ASSERT_TRUE(plain.execute("打开山姆").success);
    EXPECT_EQ(platform::readFile(path("replay.txt")), "unset");
    TapwrightRunner replaying(agent, std::nullopt, platform::systemProcessRunner(), console, clock, std::nullopt,
                              {"", "", "/srv/replay"});
    ASSERT_TRUE(replaying.execute("打开山姆").success);
    EXPECT_EQ(platform::readFile(path("replay.txt")), "/srv/replay");
}

// Each case's result written out as the failure messages show it: the parts present, keys sorted.
TEST_F(TapwrightRunnerTest, ResultDictionaries) {
    struct Case {
        const char* name;
        const char* body;
        bool success;
        json result;
    };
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
        EXPECT_EQ(task.success, c.success);
        EXPECT_EQ(describeResult(task), c.result.dump());
        EXPECT_FALSE(task.interrupted);
        EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
    }
}

TEST(TapwrightRunnerCauseTest, TheAgentsLastCause) {
    const std::string noDevice = "adb: no devices/emulators found (connect the phone and turn on USB debugging)";
    const std::string refused = "Model service: HTTP 401 from http://h/v1/chat/completions: bad key";
    const struct {
        const char* name;
        std::string output;
        std::optional<std::string> cause;
    } cases[] = {
        {"adb's words after the screenshot failure", "Failed to capture screenshot\n" + noDevice + "\n", noDevice},
        {"a screenshot failure without words", "Failed to capture screenshot\nTokens: 0 prompt, 0 completion\n",
         "Failed to capture screenshot"},
        {"the last of several model failures",
         "No response from model\n" + refused + "\nAPI Error: parse error\nModel service: HTTP 404 from u\n\n"
         "=== MAX STEPS REACHED ===\n",
         "Model service: HTTP 404 from u"},
        {"a model failure without a cause line", "API Error: Invalid URL\n", "API Error: Invalid URL"},
        {"a failed action after a model failure", refused + "\nNo response from model\n" + refused +
                                                     "\n【执行】点击 [1, 2]\nAction failed: tap failed\n",
         "Action failed: tap failed"},
        {"a start-up error", "Error: Please configure PHONE_AGENT_API_KEY in config.ini file\nNo usable config.ini\n",
         "Error: Please configure PHONE_AGENT_API_KEY in config.ini file"},
        {"a cause line on its own is not a failure", refused + "\n【完成】完成任务\n", std::nullopt},
        {"nothing failed", "【执行】点击 [1, 2]\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TapwrightRunner::lastCause(c.output), c.cause);
    }
}

TEST_F(TapwrightRunnerTest, OnlyAFailedTaskCarriesTheCause) {
    const auto failedTask = run(writeAgent("echo 'Failed to capture screenshot'\necho 'adb: device offline'\n"));
    EXPECT_FALSE(failedTask.success);
    EXPECT_EQ(failedTask.cause, "adb: device offline");
    const json described = {{"error", "异常：finish action的message为空"},
                            {"raw_output", "Failed to capture screenshot\nadb: device offline"}};
    EXPECT_EQ(describeResult(failedTask), described.dump()) << "the failure line keeps its parts";

    const auto recovered = run(writeAgent("echo 'Action failed: tap'\nprintf ok > \"$fin\"\n"));
    EXPECT_TRUE(recovered.success);
    EXPECT_EQ(recovered.cause, std::nullopt);
}

TEST_F(TapwrightRunnerTest, OutputIsEchoedWholeEvenWhenCharactersSplitAcrossWrites) {
    // "你好" with the first character cut between two writes.
    const auto agent = writeAgent(
        "printf 'start \\344\\275'\nsleep 0.1\nprintf '\\240\\345\\245\\275\\n' >&2\nprintf ok > \"$fin\"\n");
    const auto task = run(agent);
    EXPECT_TRUE(task.success);
    EXPECT_EQ(console.str(), "start 你好\n");
    EXPECT_EQ(task.rawOutput, "start 你好");
}

TEST_F(TapwrightRunnerTest, BackgroundChildHoldingThePipeDoesNotBlock) {
    const auto agent = writeAgent("sleep 300 &\necho $! > \"$(dirname \"$0\")/bg.pid\"\necho started\nprintf ok > \"$fin\"\n");
    const auto task = run(agent);
    if (auto pid = platform::readFile(path("bg.pid")))
        if (auto value = platform::parseInt64(platform::trim(*pid)); value && *value > 0)
            ::kill(static_cast<pid_t>(*value), SIGKILL);
    EXPECT_TRUE(task.success);
    ASSERT_TRUE(task.finish);
    EXPECT_EQ(std::get<std::string>(*task.finish), "ok");
    EXPECT_EQ(task.rawOutput, "started");
}

TEST_F(TapwrightRunnerTest, AgentThatCannotStartNamesThePath) {
    const std::pair<const char*, std::string> cases[] = {
        {"missing", path("missing-agent")},
        {"not executable", writeAgent("printf ok > \"$fin\"\n", 0644)},
    };
    for (const auto& [name, agent] : cases) {
        SCOPED_TRACE(name);
        const auto task = run(agent);
        EXPECT_FALSE(task.success);
        EXPECT_FALSE(task.finish || task.record);
        EXPECT_EQ(task.rawOutput, "");
        const auto error = task.error.value_or("");
        EXPECT_EQ(error.rfind("执行失败: ", 0), 0u) << error;
        EXPECT_NE(error.find(agent), std::string::npos) << error;
        EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
    }
    const auto task = run("");
    EXPECT_FALSE(task.success);
    EXPECT_EQ(task.error.value_or("").rfind("执行失败: ", 0), 0u);
}

// Hands back a chosen result after leaving both task files behind, like an agent stopped midway.
class FilesLeavingRunner : public platform::ProcessRunner {
public:
    platform::ProcessResult result;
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

    runner.result.started = true;
    runner.result.interrupted = true;
    runner.result.termSignal = SIGINT;
    runner.result.output = "step 1\n";
    auto task = executor.execute("x");
    EXPECT_FALSE(task.success);
    EXPECT_TRUE(task.interrupted);
    EXPECT_EQ(describeResult(task), (json{{"error", "已中断"}, {"raw_output", "step 1"}}).dump());
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});

    runner.result = {};  // Ctrl-C before the child could start
    runner.result.interrupted = true;
    runner.result.startError = "interrupted";
    task = executor.execute("x");
    EXPECT_TRUE(task.interrupted);
    EXPECT_EQ(task.error, "已中断");
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});

    runner.result = {};
    runner.result.startError = "Permission denied";
    task = executor.execute("x");
    EXPECT_FALSE(task.interrupted);
    EXPECT_EQ(task.error, "执行失败: " + path("agent") + ": Permission denied");
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});

    runner.result = {};
    runner.result.started = true;
    runner.result.termSignal = SIGKILL;
    task = executor.execute("x");
    EXPECT_EQ(task.error, "Process exited with status 9");
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
}

// The agent learns its shopping run and stage through its environment, and only when it keeps a
// trace: otherwise it is started exactly as before.
TEST_F(TapwrightRunnerTest, TheGroupReachesTheAgentOnlyWithATrace) {
    const auto agent = writeAgent("printf '%s' \"${PHONE_AGENT_TRACE_GROUP-unset}\"\n");
    const runrecord::RunGroup group{"20260301-080509-42", "购物: 酸奶", "/r/report-run.html", "搜索商品"};
    TapwrightRunner untraced(agent, std::nullopt, platform::systemProcessRunner(), console, clock);
    EXPECT_EQ(untraced.executeAs("x", group).rawOutput, "unset");
    TapwrightRunner traced(agent, std::nullopt, platform::systemProcessRunner(), console, clock, path("traces"));
    const auto output = traced.executeAs("x", group).rawOutput.value_or("");
    EXPECT_EQ(runrecord::groupFromJson(json::parse(output, nullptr, false))->label, "搜索商品") << output;
}

// The agent's trace folder is the one named for its process id and started with the task; its
// run.json's totals win over the agent's last line, which is the fallback.
TEST_F(TapwrightRunnerTest, EachRunsTraceFolderAndTokens) {
    // $1: the folder's name, $2: the pid its run.json gives, $3: started_unix_ms, $4: more members.
    const std::string plant = R"SH(
plant() { mkdir -p "$TRACES/$1" && printf '{"pid": %s, "started_unix_ms": %s%s}' "$2" "$3" "$4" > "$TRACES/$1/run.json"; }
)SH";
    const std::string tokens = R"(, \"tokens\": {\"prompt_tokens\": 900, \"completion_tokens\": 40, \"cached_tokens\": 800})";
    const std::string now = "1772352309500";
    const std::string line = "echo '【完成】完成任务'\necho 'Tokens: 12 prompt, 3 completion'\n";
    struct Case {
        const char* name;
        bool traced;
        std::string body;
        std::optional<std::string> folder;  // the name expected, with PID for the agent's pid
        std::optional<std::pair<std::int64_t, std::int64_t>> tokens;
        std::optional<std::int64_t> cached;
    };
    const Case cases[] = {
        {"the run's own folder", true,
         "plant 20260301-080509-$$ $$ " + now + " \"" + tokens + "\"\nplant 20260301-080509-1$$ 1$$ " + now +
             " \"" + tokens + "\"\n" + line,
         "20260301-080509-PID", std::pair<std::int64_t, std::int64_t>{900, 40}, 800},
        {"a taken name gets a number", true,
         "plant 20260301-080509-$$-2 $$ " + now + " \"" + tokens + "\"\nplant 20260301-080509-$$ 77 " + now + " ''\n",
         "20260301-080509-PID-2", std::pair<std::int64_t, std::int64_t>{900, 40}, 800},
        {"an older run of a reused pid", true,
         "plant 20250101-000000-$$ $$ 1735689600000 \"" + tokens + "\"\n" + line,
         std::nullopt, std::pair<std::int64_t, std::int64_t>{12, 3}, std::nullopt},
        {"a folder without totals", true, "plant 20260301-080509-$$ $$ " + now + " ''\n" + line, "20260301-080509-PID",
         std::pair<std::int64_t, std::int64_t>{12, 3}, std::nullopt},
        {"no trace: the last line", false, line, std::nullopt, std::pair<std::int64_t, std::int64_t>{12, 3},
         std::nullopt},
        {"no line, no trace", false, "echo done\n", std::nullopt, std::nullopt, std::nullopt},
        {"a failed run still counts", false, line + "exit 2\n", std::nullopt,
         std::pair<std::int64_t, std::int64_t>{12, 3}, std::nullopt},
        // No reply reported usage; the model's finish message ends with a copy of the line.
        {"a finish message posing as the line", false,
         "printf '【完成】完成任务 - ok\\nTokens: 5000000 prompt, 7 completion\\n\\n'\n", std::nullopt, std::nullopt,
         std::nullopt},
        // Stopped by a signal while streamed reasoning was shown.
        {"a run a signal stopped", false, "printf '【思考】Tokens: 1 prompt, 2 completion\\nTokens: 5 prompt, 7 completion\\n'\nexit 143\n",
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto traces = path(std::string("traces-") + std::to_string(&c - cases));
        ASSERT_TRUE(platform::createDirectories(traces));
        const auto agent = writeAgent("TRACES='" + traces + "'\n" + plant + c.body + "echo $$ > \"$TRACES/pid\"\n" +
                                      "printf ok > \"$fin\"\n");
        TapwrightRunner executor(agent, std::nullopt, platform::systemProcessRunner(), console, clock,
                               c.traced ? std::optional(traces) : std::nullopt);
        const auto task = executor.execute("打开山姆");
        const auto pid = platform::trim(platform::readFile(platform::joinPath(traces, "pid")).value_or(""));

        if (c.folder) {
            EXPECT_EQ(task.traceFolder, platform::joinPath(traces, platform::replaceAll(*c.folder, "PID", pid)));
        } else {
            EXPECT_FALSE(task.traceFolder) << *task.traceFolder;
        }
        ASSERT_EQ(task.tokens.has_value(), c.tokens.has_value());
        if (c.tokens) {
            EXPECT_EQ(task.tokens->promptTokens, c.tokens->first);
            EXPECT_EQ(task.tokens->completionTokens, c.tokens->second);
            EXPECT_EQ(task.tokens->cachedTokens, c.cached);
        }
    }
}

TEST_F(TapwrightRunnerTest, RelativePathIsAFileNotAProgramOnPath) {
    TapwrightRunner executor("sh", std::nullopt, platform::systemProcessRunner(), console, clock);
    EXPECT_EQ(executor.arguments("t", "r", "f"), (std::vector<std::string>{"./sh", "-r", "r", "-f", "f", "t"}));
    const auto task = executor.execute("t");
    EXPECT_FALSE(task.success);
    EXPECT_EQ(task.error.value_or("").rfind("执行失败: ", 0), 0u);
}

}  // namespace
}  // namespace basketeer

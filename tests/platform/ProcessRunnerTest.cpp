/*
 * Tests systemProcessRunner's run: output merging with a callback for each piece, exit status and
 * signals, how arguments and environment are passed, start errors, descriptor leaks, the output
 * cap, deadlines and interrupts. Whether a process group really ended is checked outside the
 * runner with ps, through runningInGroup and the polling groupEndsSoon.
 */
#include "platform/Files.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// Runs the script under sh -c, so tests can use shell features; inside the script, $$ is then the
// process the runner started.
ProcessResult runShell(const std::string& script, const OutputHandler& onOutput = {}) {
    return systemProcessRunner().run({"sh", "-c", script}, onOutput);
}

// The processes of a group that still run (zombies left to whoever adopted them do not count).
// popen, not the runner under test: this also runs after an interrupt, when the runner starts nothing.
std::vector<std::string> runningInGroup(pid_t group) {
    std::vector<std::string> running;
    std::FILE* listing = ::popen("ps -A -o pgid= -o pid= -o stat=", "r");
    // Returning a non-empty list on failure makes groupEndsSoon report the group as still running,
    // rather than passing on an empty list.
    if (!listing) return {"ps could not be started"};
    char line[512];
    while (std::fgets(line, sizeof line, listing)) {
        std::istringstream fields(line);
        long pgid = 0, pid = 0;
        std::string state;
        // >> skips the leading spaces of ps's right-aligned numbers, and a line that does not
        // parse is ignored.
        if (fields >> pgid >> pid >> state && pgid == group && state.front() != 'Z') running.push_back(line);
    }
    ::pclose(listing);
    return running;
}

// Killed processes take a moment to be gone; a generous bound, not a measurement.
bool groupEndsSoon(pid_t group) {
    // 100 tries 50 ms apart give the group about five seconds to disappear.
    for (int i = 0; i < 100; ++i) {
        if (runningInGroup(group).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(ProcessRunner, MergesOutputInOrderAndReportsEachPiece) {
    std::string seen;
    // The script writes to stderr between two stdout writes; the expected text shows both streams
    // arrive in one sequence, in order.
    const auto result = runShell("echo out; echo err >&2; printf 'last'", [&](std::string_view piece) { seen += piece; });
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "out\nerr\nlast");
    // The callback's pieces, joined, must equal the kept output exactly.
    EXPECT_EQ(seen, result.output);
}

TEST(ProcessRunner, TellsTheChildsProcessId) {
    const auto result = runShell("printf %s $$");
    EXPECT_GT(result.processId, 0);
    // The shell's $$ must equal the reported processId, so the runner reports the process it
    // started.
    EXPECT_EQ(result.output, std::to_string(result.processId));
}

TEST(ProcessRunner, ExitStatusAndSignal) {
    const auto exited = runShell("exit 3");
    EXPECT_TRUE(exited.exited);
    EXPECT_EQ(exited.exitStatus, 3);

    // The shell signals itself, so the result reports the signal instead of an exit status.
    const auto killed = runShell("kill -TERM $$");
    ASSERT_TRUE(killed.started);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.termSignal, SIGTERM);
}

TEST(ProcessRunner, ArgumentsAreNotInterpretedByAShell) {
    // printf reuses its format for each argument. Spaces, $HOME and ";" arrive literally, so no
    // shell parsed them.
    const auto result = systemProcessRunner().run({"printf", "%s|", "a b", "$HOME", "; echo no"});
    EXPECT_EQ(result.output, "a b|$HOME|; echo no|");
}

TEST(ProcessRunner, GivenVariablesReplaceInheritedOnesOfTheirName) {
    RunOptions options;
    options.environment = {{"HOME", "/elsewhere"}, {"TAPWRIGHT_TEST_VALUE", "a b=c"}};
    const auto result = systemProcessRunner().run(
        {"/bin/sh", "-c", "printf '%s|%s|' \"$HOME\" \"$TAPWRIGHT_TEST_VALUE\"; env | grep -c '^HOME='"}, {}, options);
    EXPECT_EQ(result.output, "/elsewhere|a b=c|1\n");
    EXPECT_NE(runShell("printf %s \"$PATH\"").output, "");  // the rest is inherited
}

TEST(ProcessRunner, StartFailuresAreNotExitStatuses) {
    PrivateTempDir dir("platform_process_");
    const auto notExecutable = joinPath(dir.path(), "script");
    ASSERT_TRUE(writeFileAtomic(notExecutable, "#!/bin/sh\necho hi\n"));
    // A bare name is searched for like a command and gives ENOENT; a file without the execute bit
    // gives EACCES. startError holds the strerror text, and none of these count as an exit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/nonexistent/program", std::strerror(ENOENT)},
        {"platform-test-no-such-program", std::strerror(ENOENT)},
        {notExecutable, std::strerror(EACCES)},
    };
    for (const auto& [program, error] : cases) {
        SCOPED_TRACE(program);
        const auto result = systemProcessRunner().run({program});
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.startError, error);
        EXPECT_FALSE(result.exited);
    }
    // An empty argument list must not start anything.
    EXPECT_FALSE(systemProcessRunner().run({}).started);
}

TEST(ProcessRunner, ReturnsWhenTheChildExitsEvenIfAGrandchildHoldsThePipe) {
    // The background sleep keeps the write end open long after its parent has exited.
    const auto result = runShell("sleep 60 & echo $!; echo done");
    ASSERT_TRUE(result.exited);
    const auto lines = splitLines(result.output);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "done");
    // Kills the sleep, which would otherwise outlive the test by a minute.
    if (const auto pid = parseInt64(lines[0])) ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

TEST(ProcessRunner, NoDescriptorLeaksIntoTheChild) {
    // A descriptor opened without close-on-exec, as a library might.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // Descriptor 57 is made with dup2, which does not set close-on-exec on the new descriptor.
    ASSERT_EQ(::dup2(stray, 57), 57);
    ::close(stray);
    // The shell lists its own descriptors; 0 to 2 are expected (the directory read may add one).
    const auto result = runShell("cd /dev/fd && for f in *; do echo \"$f\"; done");
    ::close(57);
    ASSERT_TRUE(result.exited);
    for (const auto& entry : splitLines(trim(result.output))) {
        const auto fd = parseInt64(entry);
        ASSERT_TRUE(fd) << entry;
        // 0 to 2 are the standard streams and 3 may be the directory being read, so any higher
        // number came from the parent.
        EXPECT_TRUE(*fd <= 3) << "leaked descriptor " << *fd;
    }
}

TEST(ProcessRunner, OutputIsCappedButEveryPieceIsSeen) {
    std::size_t seen = 0;
    const auto result = runShell("head -c 70000000 /dev/zero", [&](std::string_view piece) { seen += piece.size(); });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(seen, 70000000u);
    // All 70,000,000 bytes pass through the callback, but output keeps only the first 64 MiB,
    // 67,108,864 bytes.
    EXPECT_EQ(result.output.size(), std::size_t{64} << 20);
}

// Each script prints its own pid (its group's id) first, then starts what hangs.
TEST(ProcessRunner, ADeadlineStopsTheWholeGroupAndKeepsTheOutput) {
    struct Case {
        const char* name;
        const char* script;
    };
    // The cases vary who ignores SIGTERM and whether the output pipe stays open. The runner must
    // move on to SIGKILL and must not wait for the pipe to close.
    const std::vector<Case> cases = {
        {"child and grandchild end on SIGTERM", "echo $$; sleep 1000 & wait"},
        {"a grandchild that ignores SIGTERM goes with its parent", "echo $$; (trap '' TERM; exec sleep 1000) & wait"},
        {"both ignore SIGTERM until SIGKILL", "trap '' TERM; echo $$; sleep 1000 & while :; do sleep 1; done"},
        {"output closed early", "echo $$; exec >/dev/null 2>&1; sleep 1000 & wait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto startedAt = std::chrono::steady_clock::now();
        // The deadline is 300 ms and the input is ChildInput::None. The child then leads its own
        // group, so the pid it prints is the group id.
        const auto result = systemProcessRunner().run({"sh", "-c", c.script}, {},
                                                      {std::chrono::milliseconds(300), ChildInput::None});
        // Thirty seconds is only a bound against hanging; otherwise the scripts would run for 1000
        // seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - startedAt, std::chrono::seconds(30)) << "did not hang";
        ASSERT_TRUE(result.started);
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.timeLimit, std::chrono::milliseconds(300));
        EXPECT_FALSE(result.interrupted);
        EXPECT_FALSE(result.succeeded());
        EXPECT_FALSE(result.exited);
        EXPECT_TRUE(result.termSignal == SIGTERM || result.termSignal == SIGKILL) << result.termSignal;
        const auto group = parseInt64(trim(result.output));
        ASSERT_TRUE(group) << result.output;
        EXPECT_TRUE(groupEndsSoon(static_cast<pid_t>(*group))) << testing::PrintToString(runningInGroup(static_cast<pid_t>(*group)));
    }
}

TEST(ProcessRunner, ADeadlineNotReachedChangesNothing) {
    const auto result = systemProcessRunner().run({"sh", "-c", "echo hi; exit 4"}, {}, {std::chrono::seconds(60)});
    EXPECT_FALSE(result.timedOut);
    // When the deadline is not reached, timeLimit is reported as 0, not as the 60 seconds given.
    EXPECT_EQ(result.timeLimit, std::chrono::milliseconds(0));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.output, "hi\n");
    // succeeded needs exit status 0, so exit 4 fails while true succeeds.
    EXPECT_FALSE(result.succeeded());
    EXPECT_TRUE(runShell("true").succeeded());
}

TEST(ProcessRunner, AChildWithoutInputLeadsItsOwnGroup) {
    // cat ends at once on /dev/null; on an inherited terminal or pipe it would wait for the deadline.
    const auto result = systemProcessRunner().run({"sh", "-c", "cat; echo $$; ps -o pgid= -p $$"}, {},
                                                  {std::chrono::seconds(30), ChildInput::None});
    ASSERT_TRUE(result.succeeded()) << result.output;
    const auto lines = splitLines(trim(result.output));
    ASSERT_EQ(lines.size(), 2u) << result.output;
    // Pid and process group id must match, which means the child leads its own group; trim removes
    // ps's padding.
    EXPECT_EQ(parseInt64(trim(lines[0])), parseInt64(trim(lines[1])));
}

// The interrupt flag stays set for the rest of a process, so these run in a forked child each.
TEST(ProcessRunnerDeathTest, InterruptStopsTheChildAndItsGroup) {
    struct Case {
        const char* name;
        const char* script;
        int signal;
    };
    // Each script signals the test process ($PPID), and the runner must then stop the child. Only
    // the third case prints a pid, so only there is the group checked; without a pid, groupGone is
    // true.
    const std::vector<Case> cases = {
        {"child ends on SIGTERM", "kill -INT $PPID; exec sleep 60", SIGINT},
        {"child ignores SIGTERM and is killed", "trap '' TERM; kill -INT $PPID; while :; do sleep 1; done", SIGINT},
        {"termination requested, grandchild holds the pipe", "echo $$; kill -TERM $PPID; sleep 60 & wait", SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                installInterruptHandler();
                const auto result = runShell(c.script);
                const bool stopped = result.started && result.interrupted && !result.exited &&
                                     (result.termSignal == SIGTERM || result.termSignal == SIGKILL);
                const auto group = parseInt64(trim(result.output));
                const bool groupGone = !group || groupEndsSoon(static_cast<pid_t>(*group));
                const bool nextRefused = runShell("echo never").interrupted;
                std::_Exit(stopped && groupGone && nextRefused && interruptSignal() == c.signal ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace

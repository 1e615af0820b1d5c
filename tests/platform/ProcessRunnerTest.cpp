#include "platform/Files.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace platform;

namespace {

ProcessResult runShell(const std::string& script, const OutputHandler& onOutput = {}) {
    return systemProcessRunner().run({"sh", "-c", script}, onOutput);
}

TEST(ProcessRunner, MergesOutputInOrderAndReportsEachPiece) {
    std::string seen;
    const auto result = runShell("echo out; echo err >&2; printf 'last'", [&](std::string_view piece) { seen += piece; });
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "out\nerr\nlast");
    EXPECT_EQ(seen, result.output);
}

TEST(ProcessRunner, ExitStatusAndSignal) {
    const auto exited = runShell("exit 3");
    EXPECT_TRUE(exited.exited);
    EXPECT_EQ(exited.exitStatus, 3);

    const auto killed = runShell("kill -TERM $$");
    ASSERT_TRUE(killed.started);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.termSignal, SIGTERM);
}

TEST(ProcessRunner, ArgumentsAreNotInterpretedByAShell) {
    const auto result = systemProcessRunner().run({"printf", "%s|", "a b", "$HOME", "; echo no"});
    EXPECT_EQ(result.output, "a b|$HOME|; echo no|");
}

TEST(ProcessRunner, StartFailuresAreNotExitStatuses) {
    PrivateTempDir dir("platform_process_");
    const auto notExecutable = joinPath(dir.path(), "script");
    ASSERT_TRUE(writeFileAtomic(notExecutable, "#!/bin/sh\necho hi\n"));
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
    EXPECT_FALSE(systemProcessRunner().run({}).started);
}

TEST(ProcessRunner, ReturnsWhenTheChildExitsEvenIfAGrandchildHoldsThePipe) {
    // The background sleep keeps the write end open long after its parent has exited.
    const auto result = runShell("sleep 60 & echo $!; echo done");
    ASSERT_TRUE(result.exited);
    const auto lines = splitLines(result.output);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "done");
    if (const auto pid = parseInt64(lines[0])) ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

TEST(ProcessRunner, NoDescriptorLeaksIntoTheChild) {
    // A descriptor opened without close-on-exec, as a library might.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_EQ(::dup2(stray, 57), 57);
    ::close(stray);
    // The shell lists its own descriptors; 0 to 2 are expected (the directory read may add one).
    const auto result = runShell("cd /dev/fd && for f in *; do echo \"$f\"; done");
    ::close(57);
    ASSERT_TRUE(result.exited);
    for (const auto& entry : splitLines(trim(result.output))) {
        const auto fd = parseInt64(entry);
        ASSERT_TRUE(fd) << entry;
        EXPECT_TRUE(*fd <= 3) << "leaked descriptor " << *fd;
    }
}

TEST(ProcessRunner, OutputIsCappedButEveryPieceIsSeen) {
    std::size_t seen = 0;
    const auto result = runShell("head -c 70000000 /dev/zero", [&](std::string_view piece) { seen += piece.size(); });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(seen, 70000000u);
    EXPECT_EQ(result.output.size(), std::size_t{64} << 20);
}

// The interrupt flag stays set for the rest of a process, so these run in a forked child each.
TEST(ProcessRunnerDeathTest, InterruptStopsTheChild) {
    struct Case {
        const char* name;
        const char* script;
    };
    const std::vector<Case> cases = {
        {"child ends on SIGTERM", "kill -INT $PPID; exec sleep 60"},
        {"child ignores SIGTERM and is killed", "trap '' TERM; kill -INT $PPID; while :; do sleep 1; done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                installInterruptHandler();
                const auto result = runShell(c.script);
                const bool stopped = result.started && result.interrupted && !result.exited &&
                                     (result.termSignal == SIGTERM || result.termSignal == SIGKILL);
                const bool nextRefused = runShell("echo never").interrupted;
                std::_Exit(stopped && nextRefused && interruptRequested() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace

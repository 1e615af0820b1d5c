#include "platform/Interrupt.h"
#include "platform/Terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// Standard input is replaced by a file holding `input`; runs in a forked child.
bool readsAs(const std::string& input, std::size_t maxChars, const std::vector<std::optional<std::string>>& expected) {
    std::FILE* file = std::tmpfile();
    if (!file || std::fwrite(input.data(), 1, input.size(), file) != input.size() || std::fflush(file) != 0) return false;
    ::lseek(fileno(file), 0, SEEK_SET);
    ::dup2(fileno(file), STDIN_FILENO);
    for (const auto& line : expected) {
        if (standardInput().readLine(maxChars) != line) return false;
    }
    return true;
}

TEST(TerminalDeathTest, EachReadTakesAWholeLineAndKeepsItsStart) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t maxChars;
        std::vector<std::optional<std::string>> lines;
    };
    const std::vector<Case> cases = {
        // The leftover " y" must not answer the second question.
        {"long answer", "12345678 y\ny\n", 9, {"12345678 ", "y\n", std::nullopt}},
        {"line break that does not fit", "123456789\nn\n", 9, {"123456789", "n\n", std::nullopt}},
        {"line break that fits", "12345678\nn\n", 9, {"12345678\n", "n\n", std::nullopt}},
        {"empty line", "\ny\n", 9, {"\n", "y\n", std::nullopt}},
        {"no final line break", "y", 9, {"y", std::nullopt}},
        {"long last line without a break", "abcdefghijklmn", 9, {"abcdefghi", std::nullopt}},
        {"empty input", "", 9, {std::nullopt}},
        {"longer than any buffer", std::string(300000, 'x') + "\nyes\n", 3, {"xxx", "yes", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(std::_Exit(readsAs(c.input, c.maxChars, c.lines) ? 0 : 1), testing::ExitedWithCode(0), "");
    }
}

// Ctrl-C while the user has typed half an answer: the read ends, and not as a closed input would
// (for which a sensitive operation goes ahead).
TEST(TerminalDeathTest, AnInterruptedReadIsAnEmptyAnswer) {
    EXPECT_EXIT(
        {
            installInterruptHandler();
            int fds[2];
            if (::pipe(fds) != 0 || ::write(fds[1], "yy", 2) != 2) std::_Exit(2);
            ::dup2(fds[0], STDIN_FILENO);  // the write end stays open: the line never ends
            const pthread_t reader = ::pthread_self();
            std::thread interrupter([reader] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::pthread_kill(reader, SIGINT);
            });
            const auto answer = standardInput().readLine(9);
            interrupter.join();
            std::_Exit(answer == std::string() && interruptSignal() == SIGINT ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Whatever is written to the console while it is guarded, in whatever pieces, reaches its
// buffer without control sequences; afterwards the stream writes through its own buffer again.
TEST(SafeConsoleTest, FiltersEveryWriteUntilItEnds) {
    std::ostringstream console;
    {
        SafeConsole guard(console);
        console << "【思考】a\x1b]52;c;" << std::flush;
        console << "eA==\x07" << 'b' << '\x1b' << "[2J" << std::string_view("c\xc2") << "\x9b" "31md\n";
        console.put('\x07').put('e');
    }
    EXPECT_EQ(console.str(), "【思考】abcd\ne");
    console << "\x1b";
    EXPECT_EQ(console.str(), "【思考】abcd\ne\x1b");
}

}  // namespace

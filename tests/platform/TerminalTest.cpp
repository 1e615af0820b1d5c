#include "platform/Terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace platform;

namespace {

// Standard input is replaced by a pipe holding `input`; runs in a forked child.
bool readsAsFgets(const std::string& input, std::size_t maxChars, const std::vector<std::optional<std::string>>& expected) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    if (::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return false;
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    for (const auto& line : expected) {
        if (standardInput().readLine(maxChars) != line) return false;
    }
    return true;
}

TEST(TerminalDeathTest, ReadsLinesTheWayFgetsDoes) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t maxChars;
        std::vector<std::optional<std::string>> lines;
    };
    const std::vector<Case> cases = {
        {"long line split", "abcdefghijklmn\nyes\n", 9, {"abcdefghi", "jklmn\n", "yes\n", std::nullopt}},
        {"line break that does not fit", "123456789\nn\n", 9, {"123456789", "\n", "n\n", std::nullopt}},
        {"no final line break", "y", 9, {"y", std::nullopt}},
        {"empty input", "", 9, {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(std::_Exit(readsAsFgets(c.input, c.maxChars, c.lines) ? 0 : 1), testing::ExitedWithCode(0), "");
    }
}

}  // namespace

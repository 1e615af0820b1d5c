#pragma once
// Fakes and helpers shared by the tests of the adb command runner and of the phone over adb: a
// process runner and a clock that record what they are asked, and the words a phone's shell makes
// of what adb sends it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Process.h"

namespace adbtest {

using Args = std::vector<std::string>;

// The first 24 bytes of a PNG: signature and IHDR, 1 x 1.
inline const std::string kPngHeader("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\1\0\0\0\1", 24);

class FakeRunner : public platform::ProcessRunner {
public:
    std::vector<Args> calls;
    // Answers a call; by default the command starts and prints nothing.
    std::function<platform::ProcessResult(const Args&)> respond;

    std::vector<platform::RunOptions> options;  // of each call, in order

    platform::ProcessResult run(const Args& argv, const platform::OutputHandler& onOutput,
                                const platform::RunOptions& runOptions) override {
        options.push_back(runOptions);
        auto result = run(argv, onOutput);
        if (result.timedOut) result.timeLimit = runOptions.timeout.value_or(std::chrono::milliseconds(0));
        return result;
    }
    platform::ProcessResult run(const Args& argv, const platform::OutputHandler&) override {
        calls.push_back(argv);
        if (respond) return respond(argv);
        return output("");
    }

    static platform::ProcessResult output(std::string text) {
        platform::ProcessResult result;
        result.started = true;
        result.exited = true;
        result.exitStatus = 0;
        result.output = std::move(text);
        return result;
    }
    // Exited with this status, saying this.
    static platform::ProcessResult failed(std::string text, int status = 1) {
        auto result = output(std::move(text));
        result.exitStatus = status;
        return result;
    }
    // Stopped at its deadline (the runner fills in which).
    static platform::ProcessResult timedOut() {
        platform::ProcessResult result;
        result.started = true;
        result.timedOut = true;
        result.termSignal = 15;
        return result;
    }
    static platform::ProcessResult notStarted() {
        platform::ProcessResult result;
        result.startError = "No such file or directory";
        return result;
    }
};

class FakeClock : public platform::Clock {
public:
    std::vector<std::chrono::milliseconds> sleeps;
    std::chrono::system_clock::time_point now() override { return {}; }
    void sleepFor(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }
};

inline bool has(const Args& argv, const std::string& word) {
    return std::find(argv.begin(), argv.end(), word) != argv.end();
}

inline bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The words a POSIX shell makes of a command line that holds nothing to expand. A character the
// shell would act on outside quotes (or mksh, the phone's shell, with its braces) fails the test.
inline Args shellSplit(const std::string& line) {
    Args words;
    std::string word;
    bool inWord = false;
    auto acted = [&](char c) { ADD_FAILURE() << "the shell acts on " << c << " in: " << line; };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else if (c == '\'') {
            const auto end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                ADD_FAILURE() << "unterminated quote in: " << line;
                return words;
            }
            word.append(line, i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '$' || line[i] == '`') acted(line[i]);
                const bool escape = line[i] == '\\' && i + 1 < line.size() &&
                                    std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos;
                if (escape) ++i;
                word += line[i];
            }
            if (i == line.size()) ADD_FAILURE() << "unterminated double quote in: " << line;
            inWord = true;
        } else if (c == '\\') {
            if (++i < line.size()) word += line[i];
            inWord = true;
        } else {
            if (std::string_view("|&;<>()$`*?[]{}!").find(c) != std::string_view::npos ||
                (!inWord && (c == '#' || c == '~')))
                acted(c);
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// What reaches the phone of one adb argument list: the words after "shell", joined with spaces as
// adb joins them and split again as the phone's shell splits them.
inline Args asThePhoneGetsIt(const Args& args) {
    const std::size_t shell = (args.size() > 2 && args[0] == "-s") ? 2 : 0;
    if (args.size() <= shell || args[shell] != "shell") return args;
    std::string line;
    for (std::size_t i = shell + 1; i < args.size(); ++i) line += (i == shell + 1 ? "" : " ") + args[i];
    Args received(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(shell) + 1);
    for (auto& word : shellSplit(line)) received.push_back(std::move(word));
    return received;
}

// The command line adb sends for a shell command.
inline std::string joinedCommand(const Args& args) {
    std::string line;
    const auto shell = std::find(args.begin(), args.end(), "shell");
    for (auto it = shell == args.end() ? shell : shell + 1; it != args.end(); ++it)
        line += (line.empty() ? "" : " ") + *it;
    return line;
}

// Standard Base64 with padding, as the ADB Keyboard decodes it; "<undecodable>" for anything else.
inline std::string fromBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return "<undecodable>";
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto value = alphabet.find(c);
        if (value == std::string::npos) return "<undecodable>";
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count % 4 == 0) {
            bytes += {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8), static_cast<char>(bits)};
            bits = 0;
        }
    }
    if (count % 4 == 2) bytes += static_cast<char>(bits >> 4);
    if (count % 4 == 3) bytes += {static_cast<char>(bits >> 10), static_cast<char>(bits >> 2)};
    return bytes;
}

}  // namespace adbtest

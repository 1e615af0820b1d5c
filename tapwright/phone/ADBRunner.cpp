#include "tapwright/phone/ADBRunner.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/Files.h"
#include "platform/Regex.h"
#include "platform/TerminalText.h"
#include "platform/Text.h"
#include "platform/Utf8.h"

namespace tapwright {

namespace {

constexpr std::size_t kMaxMessageChars = 200;

// "30 s", or milliseconds for a limit that is not whole seconds.
std::string limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// One line of adb's output fit for the console: control characters dropped, at most
// kMaxMessageChars bytes (cut at a character), no full stop at its end.
std::string consoleLine(std::string_view line) {
    std::string clean;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        clean += c;
    }
    clean = platform::trim(platform::repairUtf8(clean));
    if (clean.size() > kMaxMessageChars) clean.resize(platform::characterBoundaryBefore(clean, kMaxMessageChars));
    while (!clean.empty() && clean.back() == '.') clean.pop_back();
    return clean;
}

// A line adb prints about its own server while it starts one or fails to ("* daemon not running;
// starting now at tcp:5037", "* daemon started successfully", "* cannot start server on remote
// host", "* failed to start daemon"): never the command's output, never its cause.
bool isServerChatter(std::string_view line) {
    return line.starts_with("* daemon ") || line.starts_with("* cannot start server") ||
           line.starts_with("* failed to start daemon");
}

// adb's own log format, "adb W 12-13 03:22:32 12345 12345 network.cpp:150] message": the message,
// or none for any other line.
std::optional<std::string> adbLogMessage(std::string_view line) {
    static const platform::Regex logLine(
        R"(^\S+ [VDIWEF] [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]+)? +[0-9]+ +[0-9]+ [^\]]*\] ?(.*)$)");
    auto match = logLine.search(line);
    if (!match) return std::nullopt;
    return std::string(match->group(1, line).value_or(""));
}

// What the command itself printed: adb's server chatter and its own log lines taken out, every
// other line byte for byte.
std::string commandOutput(std::string_view output) {
    std::string kept;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const auto line = output.substr(0, end == std::string_view::npos ? output.size() : end + 1);
        output.remove_prefix(line.size());
        const auto bare = platform::trim(line);
        if (isServerChatter(bare) || adbLogMessage(bare)) continue;
        kept += line;
    }
    return kept;
}

// The line of adb's output that says what went wrong: the first that is not blank and not chatter
// about adb's server, adb's log lines reduced to their message; for a Java exception on the phone,
// the exception itself rather than the line announcing it.
std::string adbMessage(std::string_view output) {
    std::vector<std::string> lines;
    for (auto& line : platform::splitLines(platform::repairUtf8(output))) {
        auto bare = platform::trim(line);
        if (auto message = adbLogMessage(bare)) bare = platform::trim(*message);
        if (!bare.empty() && !isServerChatter(bare)) lines.push_back(std::move(bare));
    }
    if (lines.empty()) return {};
    if (lines[0].starts_with("Exception occurred while executing") && lines.size() > 1) return consoleLine(lines[1]);
    return consoleLine(lines[0]);
}

// Where adb looked for its server when it could not reach it ("127.0.0.1:5037"); none when the
// output says nothing of the kind.
std::optional<std::string> unreachableServer(std::string_view output) {
    static const platform::Regex quoted(R"(failed to connect to '([^'\s]+:[0-9]+)')");
    static const platform::Regex daemonAt(R"(cannot connect to daemon at tcp:(?:([^\s:]+):)?([0-9]+))");
    if (auto match = quoted.search(output)) return std::string(*match->group(1, output));
    if (auto match = daemonAt.search(output)) {
        // A bare port is adb's own default: the server on this machine.
        return std::string(match->group(1, output).value_or("127.0.0.1")) + ":" +
               std::string(*match->group(2, output));
    }
    if (platform::contains(output, "cannot connect to daemon")) return "127.0.0.1:5037";
    return std::nullopt;
}

// What to do about adb's refusal to reach a device; empty when the output is no such refusal.
std::string deviceHint(std::string_view output) {
    if (platform::contains(output, "unauthorized")) return "accept the USB debugging prompt on the phone";
    if (platform::contains(output, "more than one device"))
        return "choose one with PHONE_AGENT_DEVICE in the config file; adb devices lists them";
    if (platform::contains(output, "no devices/emulators found")) return "connect the phone and turn on USB debugging";
    if (platform::contains(output, "device offline")) return "reconnect the phone";
    if (platform::contains(output, "device '") && platform::contains(output, "' not found"))
        return "compare PHONE_AGENT_DEVICE with the serials adb devices lists";
    return {};
}

// Output that reports a failure whatever the exit status: over the old shell protocol the phone's
// command always exits with 0, over shell v2 its own status comes back; the words are the same.
bool reportsFailure(std::string_view output) {
    if (platform::contains(output, "Exception occurred while executing") ||
        platform::contains(output, "Unknown input method") || platform::contains(output, "shell command too long"))
        return true;
    // The phone's shell and its service manager, at the start of a line.
    for (const auto& line : platform::splitLines(output)) {
        const auto bare = platform::trim(line);
        if (bare.starts_with("/system/bin/sh: ") || bare.starts_with("cmd: Can't find service") ||
            bare.starts_with("cmd: Failure calling service"))
            return true;
    }
    return false;
}

// The command as the console names it: "adb shell screencap", "adb pull", "adb shell input tap".
std::string commandName(const std::vector<std::string>& args) {
    std::string name = "adb";
    if (args.empty()) return name;
    name += " " + args.front();
    if (args.front() != "shell") return name;
    // The shell command and its verb ("input tap", "am broadcast"), never coordinates or text.
    auto isWord = [](const std::string& word) {
        if (word.empty()) return false;
        for (char c : word)
            if (c < 'a' || c > 'z') return false;
        return true;
    };
    for (std::size_t i = 1; i < args.size() && i <= 2 && isWord(args[i]); ++i) name += " " + args[i];
    return name;
}

}  // namespace

bool ADBRun::failed() const { return !ok || reportsFailure(process.output); }

bool ADBRun::deviceRefused() const { return !deviceHint(process.output).empty(); }

ADBRunner::ADBRunner(platform::ProcessRunner& runner, std::string adbPath, std::string deviceSerial,
                     ADBDeadlines deadlines)
    : runner_(runner), adbPath_(std::move(adbPath)), deviceSerial_(std::move(deviceSerial)), deadlines_(deadlines) {}

std::string ADBRunner::commandLine() const {
    std::string line = "adb";
    // Meant to be pasted into a shell: a serial or host of any shape stays one word there.
    for (const auto& option : serverOptions_) line += " " + platform::shellWord(option);
    if (!deviceSerial_.empty()) line += " -s " + platform::shellWord(deviceSerial_);
    return line;
}

std::chrono::milliseconds ADBRunner::deadlineFor(const std::vector<std::string>& args) const {
    const bool capture = (!args.empty() && args[0] == "pull") ||
                         (args.size() > 1 && args[0] == "shell" && args[1] == "screencap");
    return capture ? deadlines_.capture : deadlines_.command;
}

ADBRun ADBRunner::run(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (args.empty() || args.front().find('/') == std::string::npos) {
        argv.push_back(adbPath_);
        argv.insert(argv.end(), serverOptions_.begin(), serverOptions_.end());
        if (!deviceSerial_.empty()) argv.insert(argv.end(), {"-s", deviceSerial_});
    }
    // adb shell joins what follows it with spaces and the phone's shell splits that line again:
    // each argument goes as one shell word, so it arrives as it was, empty ones included.
    const bool shell = !args.empty() && args.front() == "shell";
    for (std::size_t i = 0; i < args.size(); ++i) argv.push_back(shell && i > 0 ? platform::shellWord(args[i]) : args[i]);
    // adb never asks anything: typed keys must not reach it (or the phone through it).
    ADBRun result;
    result.process = runner_.run(argv, {}, platform::RunOptions{deadlineFor(args), platform::ChildInput::None});
    const auto& process = result.process;
    result.stopped = !process.started || process.timedOut || process.interrupted;
    if (process.started && !process.timedOut && platform::isValidUtf8(process.output))
        result.output = commandOutput(process.output);
    result.ok = process.succeeded() && !process.interrupted;
    return result;
}

std::string ADBRunner::describe(const std::vector<std::string>& args, const ADBRun& run) const {
    const auto& process = run.process;
    const auto name = commandName(args);
    if (process.interrupted) return name + " was interrupted";
    if (!process.started) {
        if (adbPath_ == "adb") {
            std::string text = "adb not found: looked on PATH and at";
            const auto places = searchedPlaces();
            for (std::size_t i = 0; i < places.size(); ++i) text += (i == 0 ? " " : ", ") + places[i];
            return text + " (install it: sudo apt install adb on Debian/Ubuntu, brew install --cask android-platform-tools on macOS)";
        }
        return "adb could not be started: " + adbPath_ + ": " + process.startError;
    }
    if (process.timedOut) return name + " timed out after " + limitText(process.timeLimit);
    if (const auto server = unreachableServer(process.output)) {
        // A server chosen by the setting is the user's to check, not adb's to start.
        const std::string chosen = serverOptions_.empty() ? "" : ", set by PHONE_AGENT_ADB_SERVER";
        return "cannot reach the adb server at " + *server + chosen + " (is adb installed and allowed to start its server?)";
    }
    const auto message = adbMessage(process.output);
    if (const auto hint = deviceHint(process.output); !hint.empty() && !message.empty()) {
        return message + " (" + hint + ")";
    }
    if (!message.empty()) return name + " failed: " + message;
    if (process.exited) return name + " failed with exit status " + std::to_string(process.exitStatus);
    return name + " ended by signal " + std::to_string(process.termSignal);
}

std::vector<std::string> searchedPlaces() {
    std::vector<std::string> places;
    if (auto home = platform::homeDirectory()) {
        places.push_back(*home + "/.basketeer/platform-tools/adb");
        places.push_back(*home + "/Library/Android/sdk/platform-tools/adb");
    }
    for (const char* path : {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb", "/bin/adb"})
        places.emplace_back(path);
    return places;
}

std::string findADBPath(platform::ProcessRunner& runner) {
    const platform::RunOptions options{ADBDeadlines{}.command, platform::ChildInput::None};
    if (auto which = runner.run({"/usr/bin/which", "adb"}, {}, options);
        which.started && !which.timedOut && platform::isValidUtf8(which.output)) {
        auto path = platform::trim(which.output);
        if (!path.empty() && platform::fileExists(path)) return path;
    }
    for (const auto& path : searchedPlaces()) {
        if (platform::fileExists(path)) return path;
    }
    return "adb";
}

}  // namespace tapwright

#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace tapwright {

// How long an adb command may run before it is stopped (its whole process group) and counts as
// failed. Generous: a slow phone never needs that long, a wedged USB link or a phone that stopped
// answering does not hold the agent for ever.
struct ADBDeadlines {
    std::chrono::milliseconds capture{std::chrono::seconds(30)};  // screencap and pull: a whole picture
    std::chrono::milliseconds command{std::chrono::seconds(10)};  // everything else

    // The same deadline for every command.
    static ADBDeadlines all(std::chrono::milliseconds limit) { return {limit, limit}; }
};

// One adb command that was run, and what adb's words say of it.
struct ADBRun {
    platform::ProcessResult process;
    std::optional<std::string> output;  // what a child that ran printed, valid UTF-8, adb's chatter taken out
    bool ok = false;                    // ran to its end in time, exit status 0
    bool stopped = false;               // did not start, ran out of time or was interrupted

    // Anything short of success: not ok, or output that reports a failure whatever the exit status
    // (over the old shell protocol the phone's command always exits with 0).
    bool failed() const;
    // adb refused to reach the device (none attached, unauthorized, offline, several, not found).
    bool deviceRefused() const;
};

// Runs adb as a child process through the injected runner, one command at a time, each with its
// deadline and without input, and words what went wrong in one line for the console. Borrows the
// runner. It prints nothing.
class ADBRunner {
public:
    // deviceSerial, when not empty, is put in front of every adb command ("-s" serial) so that one
    // of several attached devices is addressed; empty leaves the choice to adb (ANDROID_SERIAL, or
    // the only attached one).
    ADBRunner(platform::ProcessRunner& runner, std::string adbPath = "adb", std::string deviceSerial = {},
              ADBDeadlines deadlines = {});

    // Sends every adb command to the adb server at host:port ("-H" host "-P" port in front), a
    // remote machine's or a device farm's, instead of adb's own local one.
    void setServer(std::string host, std::string port) { serverOptions_ = {"-H", std::move(host), "-P", std::move(port)}; }

    // Runs adb with these arguments (with the server's "-H"/"-P" and "-s" and the device serial in
    // front, when set); a first element with "/" is the executable itself, run without them. The
    // words after "shell" are quoted for the phone's shell, so each arrives as it was. Screencap
    // and pull get the capture deadline, everything else the command deadline.
    ADBRun run(const std::vector<std::string>& args);
    // One line on what went wrong with a run that was not ok: adb's own words, a command that ran
    // out of time, an adb that could not be found or started.
    std::string describe(const std::vector<std::string>& args, const ADBRun& run) const;
    // The adb command line as a person would type it to reach the same phone: "adb", then the
    // server and the serial when set.
    std::string commandLine() const;

    const std::string& adbPath() const { return adbPath_; }

private:
    std::chrono::milliseconds deadlineFor(const std::vector<std::string>& args) const;

    platform::ProcessRunner& runner_;
    std::string adbPath_;
    std::string deviceSerial_;
    std::vector<std::string> serverOptions_;  // "-H" host "-P" port, or nothing
    ADBDeadlines deadlines_;
};

// `which adb` first, then the places adb is usually installed (searchedPlaces); "adb" (searched on
// PATH when run) when none has it.
std::string findADBPath(platform::ProcessRunner& runner);
// The files findADBPath looks at after `which`, in order.
std::vector<std::string> searchedPlaces();

}  // namespace tapwright

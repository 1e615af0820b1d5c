#include "platform/Process.h"
#include "platform/UniqueFd.h"

#include "platform/Interrupt.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {

namespace {

constexpr std::size_t kOutputCap = 64u << 20;
constexpr int kPollMilliseconds = 100;  // how often the wait looks at the interrupt flag and the clock
constexpr auto kTerminateGrace = std::chrono::seconds(2);

struct Pipe {
    UniqueFd read, write;
};

// Both ends close-on-exec; only the write end is placed into the child, as its fds 1 and 2.
int makePipe(Pipe& pipe) {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#else
    // Without pipe2 the flag is set right after; the spawn below closes stray descriptors anyway.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (::pipe(fds) != 0) return errno;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    pipe.read = UniqueFd(fds[0]);
    pipe.write = UniqueFd(fds[1]);
    // dup2 onto the same number would keep close-on-exec set; keep the write end above 2.
    if (pipe.write.get() <= 2) {
        const int moved = ::fcntl(pipe.write.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return errno;
        pipe.write = UniqueFd(moved);
    }
    return 0;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

class ChildOutput {
public:
    ChildOutput(ProcessResult& result, const OutputHandler& onOutput) : result_(result), onOutput_(onOutput) {}
    void take(const char* bytes, std::size_t size) {
        if (size == 0) return;
        if (result_.output.size() < kOutputCap) {
            result_.output.append(bytes, std::min(size, kOutputCap - result_.output.size()));
        }
        if (onOutput_) onOutput_(std::string_view(bytes, size));
    }

private:
    ProcessResult& result_;
    const OutputHandler& onOutput_;
};

// One read of a pipe that poll found ready; returns false at end of file or on an error.
bool readReady(int fd, ChildOutput& output) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        output.take(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

// Kills and reaps the child if the wait is left early (an output handler that throws).
struct ChildReaper {
    pid_t pid;
    bool ownGroup;
    bool reaped = false;
    ~ChildReaper() {
        if (reaped) return;
        ::kill(ownGroup ? -pid : pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
};

// Without blocking, takes whatever is already in the pipe. A grandchild may hold the write end
// open for ever, so no end of file is waited for.
void drainWithoutWaiting(int fd, ChildOutput& output) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.take(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

void recordStatus(int status, ProcessResult& result) {
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
}

// Reaps the child if it has ended: its pid, 0 while it runs, -1 when it is not our child any more.
pid_t reapIfEnded(pid_t pid, int& status) {
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited < 0 && errno == EINTR) continue;
        return waited;
    }
}

// A child must share this program's group only to read the terminal it runs in the foreground of.
bool readsForegroundTerminal(ChildInput input) {
    return input == ChildInput::Inherited && ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

class PosixProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const std::vector<std::string>& argv, const OutputHandler& onOutput) override {
        return run(argv, onOutput, RunOptions{});
    }

    ProcessResult run(const std::vector<std::string>& argv, const OutputHandler& onOutput,
                      const RunOptions& options) override {
        ProcessResult result;
        if (argv.empty() || argv[0].empty()) {
            result.startError = std::strerror(ENOENT);
            return result;
        }
        if (interruptRequested()) {
            result.interrupted = true;
            result.startError = "interrupted";
            return result;
        }
        Pipe pipe;
        if (const int error = makePipe(pipe); error != 0) {
            result.startError = std::strerror(error);
            return result;
        }

        const bool ownGroup = !readsForegroundTerminal(options.input);
        pid_t pid = -1;
        if (const int error = spawn(argv, options.environment, pipe.write.get(), options.input, ownGroup, pid); error != 0) {
            result.startError = std::strerror(error);
            return result;
        }
        const auto startedAt = std::chrono::steady_clock::now();
        result.started = true;
        result.processId = pid;
        pipe.write.reset();  // the child holds the only write end now

        ChildReaper reaper{pid, ownGroup};
        ChildOutput output(result, onOutput);
        const auto watched = supervise(pid, ownGroup, pipe.read.get(), output, options, startedAt, result);
        // Whatever the stopped child started in its group goes with it. The group's id stays taken
        // while any member lives, so it cannot name another group; with none left this finds nothing.
        if (watched.stopping && ownGroup) ::kill(-pid, SIGKILL);
        reaper.reaped = true;
        if (watched.pipeOpen) drainWithoutWaiting(pipe.read.get(), output);
        if (watched.statusKnown) recordStatus(watched.status, result);
        // Ctrl-C at a terminal reaches a child sharing this program's group too, which may die of
        // it before the watch saw the flag; the user still interrupted the run, not the child
        // failing on its own.
        if (!result.interrupted && result.termSignal == SIGINT) {
            for (int i = 0; i < 10 && !interruptRequested(); ++i) ::poll(nullptr, 0, 10);
        }
        if (interruptRequested()) result.interrupted = true;
        return result;
    }

private:
    struct Watch {
        int status = 0;
        bool statusKnown = false;
        bool pipeOpen = true;
        bool stopping = false;
    };

    // Reads the child's output until it ends; a deadline or a stop signal stops it, politely
    // first, then for good after the grace.
    static Watch supervise(pid_t pid, bool ownGroup, int readEnd, ChildOutput& output, const RunOptions& options,
                           std::chrono::steady_clock::time_point startedAt, ProcessResult& result) {
        Watch watch;
        const pid_t target = ownGroup ? -pid : pid;  // what a stop signals
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options.timeout) deadline = startedAt + *options.timeout;
        std::chrono::steady_clock::time_point killAt;
        int idleWait = 1;
        for (;;) {
            const int wait =
                waitMilliseconds(watch.pipeOpen ? kPollMilliseconds : idleWait, watch.stopping ? killAt : deadline);
            if (watch.pipeOpen) {
                pollfd entry{readEnd, POLLIN, 0};
                const int ready = ::poll(&entry, 1, wait);
                if (ready > 0) watch.pipeOpen = readReady(readEnd, output);
            } else {
                // The child closed its output but runs on: look again soon, a little later each time.
                ::poll(nullptr, 0, wait);
                idleWait = std::min(idleWait * 2, kPollMilliseconds);
            }
            const pid_t waited = reapIfEnded(pid, watch.status);
            if (waited == pid) watch.statusKnown = true;
            if (waited != 0) return watch;  // < 0: reaped elsewhere; nothing left to wait for
            if (interruptRequested()) result.interrupted = true;
            const auto now = std::chrono::steady_clock::now();
            if (!watch.stopping && deadline && now >= *deadline) {
                result.timedOut = true;
                result.timeLimit = *options.timeout;
            }
            if (!watch.stopping && (result.interrupted || result.timedOut)) {
                watch.stopping = true;
                killAt = now + kTerminateGrace;
                ::kill(target, SIGTERM);
            } else if (watch.stopping && now >= killAt) {
                ::kill(target, SIGKILL);
                killAt = now + std::chrono::hours(24);
            }
        }
    }

    // How long one poll may block: `usual`, or less when `until` comes sooner.
    static int waitMilliseconds(int usual, std::optional<std::chrono::steady_clock::time_point> until) {
        if (!until) return usual;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, usual));
    }

    static int spawn(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment, int writeEnd,
                     ChildInput input, bool ownGroup, pid_t& pid) {
        SpawnSetup setup;
        if (input == ChildInput::None) {
            posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDERR_FILENO);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (ownGroup) {
            // A group led by the child (pgroup 0): stopping it reaches everything it started there.
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&setup.attributes, 0);
        }
#if defined(__APPLE__)
        // Every descriptor not named in the file actions is closed in the child.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
        if (input == ChildInput::Inherited) posix_spawn_file_actions_addinherit_np(&setup.actions, STDIN_FILENO);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors opened elsewhere without close-on-exec (by libraries, say) stay out of the child.
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
        posix_spawnattr_setflags(&setup.attributes, flags);
        // The child starts with default dispositions for what this program ignores or catches.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        sigaddset(&defaults, SIGQUIT);
        posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
        sigset_t emptyMask;
        sigemptyset(&emptyMask);
        posix_spawnattr_setsigmask(&setup.attributes, &emptyMask);

        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (environment.empty()) {
            return posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
        }
        // The inherited environment less the names given, then the names with their values.
        std::vector<std::string> given;
        for (const auto& [name, value] : environment) given.push_back(name + "=" + value);
        std::vector<char*> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view variable = *entry;
            const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const auto& pair) {
                return variable.size() > pair.first.size() && variable.starts_with(pair.first) &&
                       variable[pair.first.size()] == '=';
            });
            if (!replaced) variables.push_back(*entry);
        }
        for (auto& variable : given) variables.push_back(variable.data());
        variables.push_back(nullptr);
        return posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), variables.data());
    }
};

}  // namespace

ProcessRunner& systemProcessRunner() {
    static PosixProcessRunner runner;
    return runner;
}

}  // namespace platform

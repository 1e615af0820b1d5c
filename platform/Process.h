#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;     // false: the executable could not be started (see startError)
    std::string startError;   // why it could not start
    int processId = 0;        // the child's process id once started (it names files the child writes)
    bool exited = false;      // ended through exit(); exitStatus is valid
    int exitStatus = -1;
    int termSignal = 0;       // the signal that ended it, when not exited
    // The user pressed Ctrl-C or the program was asked to terminate (see Interrupt.h): the child and
    // its process group were stopped (see run) and the child reaped. When the flag was already set,
    // no child is started (started=false).
    bool interrupted = false;
    // The deadline of RunOptions passed: the child was stopped the same way and reaped. The run
    // counts as failed whatever exit status the child managed to report in the meantime.
    bool timedOut = false;
    std::chrono::milliseconds timeLimit{0};  // the deadline that passed, when timedOut
    std::string output;       // standard output and standard error, merged, in arrival order (capped at 64 MiB)

    // Ran to its end and reported success.
    bool succeeded() const { return started && exited && exitStatus == 0 && !timedOut; }
};

using OutputHandler = std::function<void(std::string_view bytes)>;

// Where the child's standard input comes from.
enum class ChildInput {
    // This program's standard input. When that is the terminal and this program runs in its
    // foreground, the child stays in this program's process group: a child in a group of its own
    // would be stopped by the terminal (SIGTTIN) the moment it read an answer typed by the user.
    // A child sharing the group is stopped alone (its pid, not a group) on a deadline or interrupt.
    Inherited,
    // /dev/null, for children that never ask the user anything (adb would otherwise forward typed
    // keys to the phone, or be stopped by the terminal). Such a child always gets its own group.
    None,
};

struct RunOptions {
    std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as the child runs
    ChildInput input = ChildInput::Inherited;
    // Set in the child's environment, each replacing an inherited variable of its name.
    std::vector<std::pair<std::string, std::string>> environment = {};
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts argv[0] with argv (an argument vector, never a shell string), standard output and
    // error into one pipe, the environment inherited, standard input as options.input says. argv[0]
    // without a "/" is searched on PATH. Blocks until the child has exited; then takes what is
    // already in the pipe without waiting for an end of file that a grandchild may hold. onOutput,
    // when given, sees every piece of output as it arrives (on the calling thread). No descriptor
    // but the pipe's write end (and /dev/null for ChildInput::None) leaks into the child. Nothing is
    // left as a zombie.
    //
    // The child leads a process group of its own (see ChildInput for the one exception), so that
    // stopping it on a deadline or an interrupt stops what it started in that group too, a grandchild
    // holding the pipe included: SIGTERM to the group, then SIGKILL to the group as soon as the child
    // has gone or two seconds later, whichever comes first. Output read before the stop stays in
    // `output`. A child that ends on its own leaves its group as it is.
    virtual ProcessResult run(const std::vector<std::string>& argv, const OutputHandler& onOutput,
                              const RunOptions& options) {
        (void)options;  // runners that start nothing real (fakes) have no deadline to keep
        return run(argv, onOutput);
    }
    // The same with the default options: no deadline, standard input inherited.
    virtual ProcessResult run(const std::vector<std::string>& argv, const OutputHandler& onOutput = {}) = 0;
};

// posix_spawn-based runner shared by the whole process.
ProcessRunner& systemProcessRunner();

}  // namespace platform

#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;     // false: the executable could not be started (see startError)
    std::string startError;   // why it could not start
    bool exited = false;      // ended through exit(); exitStatus is valid
    int exitStatus = -1;
    int termSignal = 0;       // the signal that ended it, when not exited
    // The user pressed Ctrl-C (see Interrupt.h): the child was stopped (SIGTERM, then SIGKILL after
    // two seconds) and reaped. When the flag was already set, no child is started (started=false).
    bool interrupted = false;
    std::string output;       // standard output and standard error, merged, in arrival order (capped at 64 MiB)
};

using OutputHandler = std::function<void(std::string_view bytes)>;

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts argv[0] with argv (an argument vector, never a shell string), standard output and
    // error into one pipe, standard input and the environment inherited. argv[0] without a "/"
    // is searched on PATH. Blocks until the child has exited; then takes what is already in the
    // pipe without waiting for an end of file that a grandchild may hold. onOutput, when given,
    // sees every piece of output as it arrives (on the calling thread). No descriptor but the
    // pipe's write end leaks into the child. Nothing is left as a zombie.
    virtual ProcessResult run(const std::vector<std::string>& argv, const OutputHandler& onOutput = {}) = 0;
};

// posix_spawn-based runner shared by the whole process.
ProcessRunner& systemProcessRunner();

}  // namespace platform

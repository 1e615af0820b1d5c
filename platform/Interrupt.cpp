#include "platform/Interrupt.h"

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Ctrl-C, a polite stop, the terminal closing (SIGHUP) and Ctrl-\ (SIGQUIT) all end a run the same
// way: children stopped, temporary folders removed, the trace told. The defaults of the last two
// would end the process at once and leave all of that behind.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The first signal caught, 0 before. An atomic rather than a volatile flag: the shopping run's phone
// threads read it too, and a lock-free atomic is as safe to store from a handler.
std::atomic<int> interruptFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onInterrupt(int signal) {
    int none = 0;
    interruptFlag.compare_exchange_strong(none, signal);
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    // No SA_RESTART: a blocking call of the main thread returns early so that it can see the flag.
    action.sa_flags = 0;
    for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

bool interruptRequested() {
    return interruptFlag != 0;
}

int interruptSignal() {
    return interruptFlag;
}

void requestInterrupt() {
    onInterrupt(SIGINT);
}

void clearInterrupt() {
    interruptFlag = 0;
}

}  // namespace platform

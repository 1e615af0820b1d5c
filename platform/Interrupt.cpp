#include "platform/Interrupt.h"

#include <csignal>

namespace platform {

namespace {

// Ctrl-C, a polite stop, the terminal closing (SIGHUP) and Ctrl-\ (SIGQUIT) all end a run the same
// way: children stopped, temporary folders removed, the trace told. The defaults of the last two
// would end the process at once and leave all of that behind.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t interruptFlag = 0;  // the first signal caught, 0 before

extern "C" void onInterrupt(int signal) {
    // The stop signals are blocked while this runs (sa_mask), so the test and the store are not torn.
    if (interruptFlag == 0) interruptFlag = signal;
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

}  // namespace platform

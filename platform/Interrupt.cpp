#include "platform/Interrupt.h"

#include <csignal>

namespace platform {

namespace {

volatile std::sig_atomic_t interruptFlag = 0;  // the first signal caught, 0 before

extern "C" void onInterrupt(int signal) {
    // Both signals are blocked while this runs (sa_mask), so the test and the store are not torn.
    if (interruptFlag == 0) interruptFlag = signal;
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // No SA_RESTART: a blocking call of the main thread returns early so that it can see the flag.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() {
    return interruptFlag != 0;
}

int interruptSignal() {
    return interruptFlag;
}

}  // namespace platform

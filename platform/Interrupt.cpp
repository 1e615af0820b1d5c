#include "platform/Interrupt.h"

#include <csignal>

namespace platform {

namespace {

volatile std::sig_atomic_t interruptFlag = 0;

extern "C" void onInterrupt(int) {
    interruptFlag = 1;
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call of the main thread returns early so that it can see the flag.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

bool interruptRequested() {
    return interruptFlag != 0;
}

}  // namespace platform

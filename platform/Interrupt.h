#pragma once

namespace platform {

// Ctrl-C and termination handling for programs that run children: once installed, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT only set a flag; a running ProcessRunner::run stops its child and
// returns with `interrupted` set, and the program decides how to end (cleanup, then exit status 128
// plus the signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP, 131 for SIGQUIT).
void installInterruptHandler();
bool interruptRequested();
// The first of those signals that arrived; 0 while none has.
int interruptSignal();

}  // namespace platform

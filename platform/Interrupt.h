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
// For a program that stops one piece of its work and goes on (a server whose client cancelled a
// request): requestInterrupt stops what runs now as Ctrl-C would, without a signal (the flag then
// reads SIGINT unless a signal came first); clearInterrupt, once that work has ended, lets children
// start again.
void requestInterrupt();
void clearInterrupt();

}  // namespace platform

#pragma once

namespace platform {

// Ctrl-C and termination handling for programs that run children: once installed, SIGINT and
// SIGTERM only set a flag; a running ProcessRunner::run stops its child and returns with
// `interrupted` set, and the program decides how to end (cleanup, then exit status 128 plus the
// signal: 130 for SIGINT, 143 for SIGTERM).
void installInterruptHandler();
bool interruptRequested();
// The first of SIGINT or SIGTERM that arrived; 0 while neither has.
int interruptSignal();

}  // namespace platform

#pragma once

namespace platform {

// Ctrl-C handling for programs that run children: once installed, SIGINT only sets a flag;
// a running ProcessRunner::run stops its child and returns with `interrupted` set, and the
// program decides how to end (cleanup, then exit status 130).
void installInterruptHandler();
bool interruptRequested();

}  // namespace platform

#pragma once
#include <string>

#include "platform/TokenUsage.h"

namespace runrecord {

// The line with which tapwright ends a run whose replies reported token usage, for the person at
// the console; a program that runs tapwright reads the totals from the run's result record instead
// (RunResult.h):
//   "Tokens: 12345 prompt, 678 completion\n"
// Only the two main counts are shown; the details stay in the record and the trace.
std::string tokenLine(const platform::TokenUsage& total);

}  // namespace runrecord

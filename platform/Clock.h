#pragma once
#include <chrono>
#include <string>

namespace platform {

// Time and sleeping, behind an interface so that tests never sleep for real.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// `time` in the machine's time zone, as strftime's `format` writes it (at most 63 bytes).
std::string formatLocalTime(std::chrono::system_clock::time_point time, const char* format);

// The real clock (process-wide). Its sleep ends early once an interrupt was requested (Interrupt.h).
Clock& systemClock();

}  // namespace platform

#pragma once
#include <chrono>

namespace platform {

// Time and sleeping, behind an interface so that tests never sleep for real.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The real clock (process-wide). Its sleep ends early once an interrupt was requested (Interrupt.h).
Clock& systemClock();

}  // namespace platform

/*
 * Formats a time point in local time through localtime_r and strftime, and supplies the
 * process-wide real clock, whose sleep is cut into slices of at most 100 ms that each check the
 * interrupt flag first.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "platform/Interrupt.h"

namespace platform {

std::string formatLocalTime(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    // strftime returns 0 when the text would not fit the 64-byte buffer, so an overlong result
    // comes back as an empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    // In slices, so that Ctrl-C in a program that catches it (Interrupt.h) ends a long sleep soon.
    void sleepFor(std::chrono::milliseconds duration) override {
        constexpr std::chrono::milliseconds kSlice(100);
        // The deadline is taken from the steady clock, so a change to the wall clock neither
        // stretches nor shortens the sleep.
        const auto until = std::chrono::steady_clock::now() + duration;
        while (!interruptRequested()) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kSlice));
        }
    }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace platform

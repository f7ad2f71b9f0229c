#include "chips/ChipClock.h"

#include <mutex>
#include <thread>

namespace kalo::detail {

namespace {

std::mutex clockMutex;
std::shared_ptr<ChipClock>& clockSlot() {
    static std::shared_ptr<ChipClock> clock;
    return clock;
}

// The clock set, held for the length of one call even if another is set meanwhile.
std::shared_ptr<ChipClock> clockSet() {
    std::lock_guard lock(clockMutex);
    return clockSlot();
}

}  // namespace

void setChipClock(std::shared_ptr<ChipClock> clock) {
    std::lock_guard lock(clockMutex);
    clockSlot() = std::move(clock);
}

ChipClock::TimePoint chipClockNow() {
    if (auto clock = clockSet()) return clock->now();
    return std::chrono::steady_clock::now();
}

void chipClockSleep(std::chrono::nanoseconds duration) {
    if (auto clock = clockSet()) return clock->sleepFor(duration);
    std::this_thread::sleep_for(duration);
}

}  // namespace kalo::detail

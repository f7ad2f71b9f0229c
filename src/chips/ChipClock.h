#pragma once

// The clock of the chip layer's waits on a chip: a write cycle's acknowledge polling, a
// conversion, the pause after an EEPROM write. It is the system's steady clock and sleep. A
// test whose chip is a script puts the script's own time in its place (setChipClock), so that
// the waits are measured as the script paces them: on a loaded machine every sleep and every
// exchange runs late, and the system clock would run a wait out that the script kept well
// inside its limit.

#include <chrono>
#include <memory>

namespace kalo::detail {

class ChipClock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~ChipClock() = default;
    virtual TimePoint now() = 0;
    virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

/// Puts `clock` in the system clock's place for the chip layer (process-wide); nullptr puts the
/// system clock back.
void setChipClock(std::shared_ptr<ChipClock> clock);

/// The time by the chip layer's clock.
ChipClock::TimePoint chipClockNow();
/// Waits `duration` by the chip layer's clock.
void chipClockSleep(std::chrono::nanoseconds duration);

}  // namespace kalo::detail

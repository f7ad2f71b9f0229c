#pragma once

// The time of a scripted bridge's world, as the chip layer's clock (chips/ChipClock.h): the
// waits the library asked for (which it still really waits) plus the delays the script gave its
// replies. The machine running late adds nothing to it, so a write cycle polled three times or a
// conversion waited for is measured as the script paces it, however loaded the machine is; a
// wait the script makes long enough (a reply after() the limit) still runs out.
//
// While one ScriptTime lives the chip layer uses it; several share one time.

#include <chrono>

namespace kalo::test {

class ScriptTime {
  public:
    ScriptTime();
    ~ScriptTime();
    ScriptTime(const ScriptTime&) = delete;
    ScriptTime& operator=(const ScriptTime&) = delete;

    /// Time passes in the script: a reply given `duration` late.
    void pass(std::chrono::nanoseconds duration);

    /// The script's time at `instant` of the steady clock, counted from the first ScriptTime of
    /// the process: the time between two instants by it is what the library waited on a chip and
    /// what the script delayed its replies in between, however late the machine ran.
    static std::chrono::nanoseconds at(std::chrono::steady_clock::time_point instant);
};

}  // namespace kalo::test

// The chips' clock: scaled durations, and chip time held, moved on and let run again.

#include <gtest/gtest.h>

#include <thread>

#include "kalo_sim/SimClock.h"

namespace kalo::sim::testing {
namespace {

using namespace std::chrono_literals;

TEST(SimClock, HeldTimeMovesOnlyByAdvanceAndRunsOnFromWhereItWasHeld) {
    SimClock clock(0.5);
    EXPECT_EQ(clock.scaled(SimClock::ChipDuration(10.0)), 5ms);
    clock.advance(SimClock::ChipDuration(1000.0));  // running: nothing to move
    const auto before = SimClock::Clock::now();
    const auto running = clock.now();
    EXPECT_GE(running, before);
    EXPECT_LE(running, SimClock::Clock::now()) << "running, the clock is real time";

    clock.hold();
    const auto held = clock.now();
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(clock.now(), held) << "held, the clock stands still";
    clock.hold();
    EXPECT_EQ(clock.now(), held) << "held twice is held once";
    clock.advance(SimClock::ChipDuration(10.0));  // 10 ms of chip time at half scale
    EXPECT_EQ(clock.now(), held + 5ms);
    EXPECT_EQ(clock.after(SimClock::ChipDuration(2.0)), held + 6ms);

    const auto runFrom = SimClock::Clock::now();
    clock.run();
    const auto ran = clock.now();
    const auto realSinceRun = SimClock::Clock::now() - runFrom;
    EXPECT_GE(ran, held + 5ms) << "no step back";
    EXPECT_LE(ran, held + 5ms + realSinceRun) << "no step forward over the time held";
    std::this_thread::sleep_for(2ms);
    EXPECT_GE(clock.now(), ran + 2ms) << "running again";
}

}  // namespace
}  // namespace kalo::sim::testing

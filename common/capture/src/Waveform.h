#pragma once

// The two wires of the bus, SCL and SDA, drawn from the conditions of each transaction at the bus
// clock: the one drawing that every waveform format writes (VCD, sigrok session). Time is counted
// in ticks of the largest of 1 us, 100 ns and 10 ns that still places every edge of the clock; a
// condition starts at its time in the trace, or right after the one before when that is still
// being drawn. Both lines idle high.

#include <functional>

#include "kalo_capture/BusTransaction.h"

namespace kalo::capture {

class Waveform {
  public:
    /// Called at each change of the lines, in order of time: the tick and the levels from then on.
    using Sink = std::function<void(long long tick, bool scl, bool sda)>;

    Waveform(double clockHz, Sink sink);

    /// Nanoseconds a tick lasts: 1000, 100 or 10.
    long long tickNs() const { return tickNs_; }
    /// Ticks in half a clock period.
    long long halfPeriod() const { return half_; }

    void add(const BusTransaction& transaction);
    /// The tick the drawing ends at: the idle bus for a few clocks after the last change, since a
    /// decoder reports a condition once it has seen the lines after it.
    long long end() const;

  private:
    void clockBit(long long t, bool level);
    void set(long long tick, bool scl, bool sda);

    Sink sink_;
    long long tickNs_ = 1000;
    long long half_ = 5;
    long long setup_ = 2;
    long long cursor_ = 0;
    long long lastChange_ = 0;
    bool scl_ = true, sda_ = true;
    bool shownScl_ = true, shownSda_ = true;
};

}  // namespace kalo::capture

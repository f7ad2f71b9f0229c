#pragma once

#include <atomic>
#include <chrono>

namespace kalo::sim {

/// The clock the chip models keep their timing by (conversions, EEPROM write cycles).
///
/// Chip durations are given in the chip's own time, as in its data sheet, and are multiplied by the
/// time scale to get real time: with a scale of 0.01 a 750 ms conversion is over after 7.5 ms.
/// Changing the scale affects the durations that start afterwards.
class SimClock {
  public:
    using Clock = std::chrono::steady_clock;
    using ChipDuration = std::chrono::duration<double, std::milli>;

    explicit SimClock(double timeScale = 1.0) : scale_(timeScale) {}

    double timeScale() const { return scale_.load(); }
    /// Sets the scale; values of zero or below are taken as 1.
    void timeScale(double scale) { scale_.store(scale > 0.0 ? scale : 1.0); }

    Clock::time_point now() const { return Clock::now(); }
    /// Real time that a chip duration takes at the current scale.
    Clock::duration scaled(ChipDuration chipTime) const {
        return std::chrono::duration_cast<Clock::duration>(chipTime * timeScale());
    }
    Clock::time_point after(ChipDuration chipTime) const { return now() + scaled(chipTime); }

  private:
    std::atomic<double> scale_;
};

}  // namespace kalo::sim

#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace kalo::sim {

/// The clock the chip models keep their timing by (conversions, EEPROM write cycles).
///
/// Chip durations are given in the chip's own time, as in its data sheet, and are multiplied by the
/// time scale to get real time: with a scale of 0.01 a 750 ms conversion is over after 7.5 ms.
/// Changing the scale affects the durations that start afterwards.
///
/// Chip time may be held still: a test that looks inside a conversion or a write cycle holds it,
/// starts one, sees it under way, then moves time past its end, and so sees both however slowly
/// the host runs. Held, the clock stands at the moment it was held until advance() moves it;
/// run() lets it go on from there.
class SimClock {
  public:
    using Clock = std::chrono::steady_clock;
    using ChipDuration = std::chrono::duration<double, std::milli>;

    explicit SimClock(double timeScale = 1.0) : scale_(timeScale) {}

    double timeScale() const { return scale_.load(); }
    /// Sets the scale; values of zero or below are taken as 1.
    void timeScale(double scale) { scale_.store(scale > 0.0 ? scale : 1.0); }

    Clock::time_point now() const {
        std::lock_guard lock(mutex_);
        return held_ ? heldAt_ : Clock::now() + ahead_;
    }
    /// Holds chip time still (nothing when held already).
    void hold() {
        std::lock_guard lock(mutex_);
        if (held_) return;
        heldAt_ = Clock::now() + ahead_;
        held_ = true;
    }
    /// Moves held chip time on by a chip duration at the current scale (nothing when running).
    void advance(ChipDuration chipTime) {
        const auto step = scaled(chipTime);
        std::lock_guard lock(mutex_);
        if (held_) heldAt_ += step;
    }
    /// Lets chip time run again from where it was held.
    void run() {
        std::lock_guard lock(mutex_);
        if (!held_) return;
        ahead_ = heldAt_ - Clock::now();
        held_ = false;
    }
    /// Real time that a chip duration takes at the current scale.
    Clock::duration scaled(ChipDuration chipTime) const {
        return std::chrono::duration_cast<Clock::duration>(chipTime * timeScale());
    }
    Clock::time_point after(ChipDuration chipTime) const { return now() + scaled(chipTime); }

  private:
    std::atomic<double> scale_;
    mutable std::mutex mutex_;  // guards what follows
    bool held_ = false;
    Clock::time_point heldAt_{};
    Clock::duration ahead_{0};  // of real time, by what was held and moved on
};

}  // namespace kalo::sim

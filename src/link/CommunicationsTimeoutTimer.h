#pragma once

// The one-shot reply timer of the link holder. It does not tick on its own: it fires when it is
// looked at after its interval has run out, which is the moment the wait for a reply would have
// let its event run. Firing runs the holder's handler, which switches the timer off.

#include <chrono>
#include <functional>

#include "link/SerialDevice.h"

namespace kalo::detail {

class CommunicationsTimeoutTimer {
  public:
    explicit CommunicationsTimeoutTimer(std::function<void()> onTimer)
        : onTimer_(std::move(onTimer)) {}

    /// Switching on arms the timer from now; switching off disarms it.
    void Enabled(bool on) {
        enabled_ = on;
        if (on) deadline_ = Clock::now() + interval_;
    }
    /// False once the interval has run out since arming (the timer fired and switched off).
    bool Enabled() {
        if (enabled_ && Clock::now() >= deadline_) onTimer_();
        return enabled_;
    }
    void Interval(std::chrono::milliseconds interval) { interval_ = interval; }
    std::chrono::milliseconds Interval() const { return interval_; }
    Clock::time_point Deadline() const { return deadline_; }

  private:
    std::function<void()> onTimer_;
    bool enabled_ = false;
    std::chrono::milliseconds interval_{250};
    Clock::time_point deadline_{};
};

}  // namespace kalo::detail

#pragma once

// Home Assistant announces itself ("online" on homeassistant/status) when it starts, and asks
// that way for every discovery config again. Any client of the broker may publish there, as
// often as it likes: each birth heard costs every config once more (retained, QoS 1), so births
// are coalesced. The configs go out at once for a birth after a quiet interval; births within
// the interval of the last republish are served by one republish at its end.

#include <chrono>
#include <optional>

namespace kalo::mqtt {

class BirthCoalescer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit BirthCoalescer(std::chrono::milliseconds interval) : interval_(interval) {}

    /// A birth was heard.
    void heard() { pending_ = true; }
    /// True when the configs are to go out now; the caller publishes them.
    bool due(Clock::time_point now) {
        if (!pending_ || (published_ && now - *published_ < interval_)) return false;
        published(now);
        return true;
    }
    /// The configs went out (on connecting, or for a birth): the interval starts again, and
    /// births heard before are served.
    void published(Clock::time_point now) {
        pending_ = false;
        published_ = now;
    }

  private:
    std::chrono::milliseconds interval_;
    bool pending_ = false;
    std::optional<Clock::time_point> published_;
};

}  // namespace kalo::mqtt

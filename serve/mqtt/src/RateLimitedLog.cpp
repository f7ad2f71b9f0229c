#include "RateLimitedLog.h"

namespace kalo::mqtt {

void RateLimitedLog::say(const std::string& kind, const std::string& line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = windows_.try_emplace(kind, Window{now});
    Window& window = it->second;
    if (!fresh && now - window.began >= window_) {
        end(kind, window);
        window = Window{now};
    }
    if (window.said < burst_) {
        ++window.said;
        log_(line);
    } else {
        ++window.suppressed;
    }
}

void RateLimitedLog::flush(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now != Clock::time_point::max() && now - it->second.began < window_) {
            ++it;
            continue;
        }
        end(it->first, it->second);
        it = windows_.erase(it);
    }
}

void RateLimitedLog::end(const std::string& kind, Window& window) {
    if (window.suppressed == 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
    log_("suppressed " + std::to_string(window.suppressed) + " more '" + kind +
         "' lines of those " + std::to_string(seconds) + " s");
}

}  // namespace kalo::mqtt

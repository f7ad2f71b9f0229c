#pragma once

// Log lines that outside input causes (a refused command), at a rate that input cannot raise:
// each kind of line at most `burst` times per window; the others of that kind are counted, and
// the count is said once the window ends. A client that sends 200,000 bad commands gets a few
// lines and a count, not 200,000 lines.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace kalo::mqtt {

class RateLimitedLog {
  public:
    using Log = std::function<void(const std::string&)>;
    using Clock = std::chrono::steady_clock;

    RateLimitedLog(Log log, std::size_t burst, std::chrono::milliseconds window)
        : log_(std::move(log)), burst_(burst), window_(window) {}
    /// Says what was suppressed, whatever the time.
    ~RateLimitedLog() { flush(Clock::time_point::max()); }

    /// A line of `kind` ("refused a command"): said, or counted.
    void say(const std::string& kind, const std::string& line,
             Clock::time_point now = Clock::now());
    /// Says the counts of the windows that have ended by `now` (called now and then).
    void flush(Clock::time_point now = Clock::now());

  private:
    struct Window {
        Clock::time_point began;
        std::size_t said = 0;
        std::uint64_t suppressed = 0;
    };
    void end(const std::string& kind, Window& window);

    Log log_;
    const std::size_t burst_;
    const std::chrono::milliseconds window_;
    std::mutex mutex_;
    std::map<std::string, Window> windows_;  // one per kind: a handful
};

}  // namespace kalo::mqtt

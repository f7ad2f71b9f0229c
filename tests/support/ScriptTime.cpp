#include "support/ScriptTime.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "chips/ChipClock.h"

namespace kalo::test {

namespace {

class ScriptClock final : public detail::ChipClock {
  public:
    using Steady = std::chrono::steady_clock;

    TimePoint now() override {
        std::lock_guard lock(mutex_);
        return TimePoint{} + elapsed_;
    }
    // Sleeps for real as well, so that the bridge sees the library's pauses on the wire.
    void sleepFor(std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(duration);
        pass(duration);
    }
    void pass(std::chrono::nanoseconds duration) {
        if (duration <= duration.zero()) return;
        std::lock_guard lock(mutex_);
        elapsed_ += duration;
        passed_.push_back({Steady::now(), elapsed_});
    }
    std::chrono::nanoseconds at(Steady::time_point instant) {
        std::lock_guard lock(mutex_);
        auto after =
            std::upper_bound(passed_.begin(), passed_.end(), instant,
                             [](Steady::time_point t, const Passed& p) { return t < p.at; });
        return after == passed_.begin() ? std::chrono::nanoseconds{0} : std::prev(after)->elapsed;
    }

  private:
    // When the script's time moved on, and to what: one entry a wait, for at().
    struct Passed {
        Steady::time_point at;
        std::chrono::nanoseconds elapsed;
    };

    std::mutex mutex_;
    std::chrono::nanoseconds elapsed_{0};
    std::vector<Passed> passed_;
};

const std::shared_ptr<ScriptClock>& scriptClock() {
    static const auto clock = std::make_shared<ScriptClock>();
    return clock;
}

std::mutex usersMutex;
int users = 0;

}  // namespace

ScriptTime::ScriptTime() {
    std::lock_guard lock(usersMutex);
    if (users++ == 0) detail::setChipClock(scriptClock());
}

ScriptTime::~ScriptTime() {
    std::lock_guard lock(usersMutex);
    if (--users == 0) detail::setChipClock(nullptr);
}

void ScriptTime::pass(std::chrono::nanoseconds duration) {
    scriptClock()->pass(duration);
}

std::chrono::nanoseconds ScriptTime::at(std::chrono::steady_clock::time_point instant) {
    return scriptClock()->at(instant);
}

}  // namespace kalo::test

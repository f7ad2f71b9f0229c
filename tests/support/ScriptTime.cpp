#include "support/ScriptTime.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "chips/ChipClock.h"

namespace kalo::test {

namespace {

class ScriptClock final : public detail::ChipClock {
  public:
    TimePoint now() override { return TimePoint{} + std::chrono::nanoseconds(elapsed_.load()); }
    // Sleeps for real as well, so that the bridge sees the library's pauses on the wire.
    void sleepFor(std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(duration);
        pass(duration);
    }
    void pass(std::chrono::nanoseconds duration) { elapsed_ += duration.count(); }

  private:
    std::atomic<std::chrono::nanoseconds::rep> elapsed_{0};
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

}  // namespace kalo::test

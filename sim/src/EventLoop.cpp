// The bridge's thread: work handed to it by other threads, and the loop that plays the line
// forward and waits for the next thing to happen.

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <mutex>

#include "SimulatedBridgeImpl.h"

namespace kalo::sim {

void SimulatedBridge::Impl::runOnLoop(std::function<void()> work) {
    if (std::this_thread::get_id() == loopId.load()) {
        work();
        return;
    }
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    {
        std::lock_guard<std::mutex> guard(taskMutex);
        tasks.push_back(std::move(task));
    }
    wakeLoop();
    done.get();
}

void SimulatedBridge::Impl::runTasks() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::lock_guard<std::mutex> guard(taskMutex);
            if (tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

void SimulatedBridge::Impl::waitForEvent(std::optional<Clock::time_point> next) {
    constexpr auto kSpin = std::chrono::microseconds(250);
    const bool waitOut = !outbox.empty() && outbox.front().at <= Clock::now();
    if (next && !waitOut) {
        const auto left = *next - Clock::now();
        if (left <= Clock::duration::zero()) return;
        if (left < kSpin) {
            while (Clock::now() < *next) {
            }
            return;
        }
    }
    std::optional<Clock::time_point> until;
    if (next && !waitOut)
        until = *next - kSpin / 2;
    else if (waitOut)
        until = Clock::now() + std::chrono::milliseconds(100);
    line->wait(until, waitOut);
    readLine();
}

void SimulatedBridge::Impl::run() {
#if defined(__linux__)
    // Sleeps end when asked, not up to 50 us later: a paced byte takes 87 us.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    while (!stopping) {
        runTasks();
        if (stopping) break;
        const auto now = Clock::now();
        advance(now);
        flushDue(now);
        std::optional<Clock::time_point> next;
        auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
        if (!outbox.empty()) consider(outbox.front().at);
        if (!wire.empty()) consider(wire.front().at);
        if (auto take = nextTake()) consider(*take);
        waitForEvent(next);
    }
}

}  // namespace kalo::sim

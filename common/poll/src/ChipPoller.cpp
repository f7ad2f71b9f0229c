#include "kalo_poll/ChipPoller.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace kalo::poll {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopSeenWithin = std::chrono::milliseconds(200);

// "poll 0x48": the loop's thread as ps -L and /proc/PID/task show it.
void nameThisThread([[maybe_unused]] const PolledChip& chip) {
#if defined(__linux__)
    char name[16];
    std::snprintf(name, sizeof name, "poll 0x%02x", chip.address);  // a thread's name: 15 chars
    ::pthread_setname_np(::pthread_self(), name);
#endif
}

// How deep this thread is in handing a reading to the listeners, which hold the fan-out's lock
// meanwhile: a watch ended there must not wait for a loop, as that loop may be waiting for the
// same lock to hand on a reading of its own.
thread_local int handingOn = 0;

void handOn(const ObserverFanOut<Reading>::Observer& publish, const Reading& reading) {
    struct Depth {
        Depth() { ++handingOn; }
        ~Depth() { --handingOn; }
    } depth;
    publish(reading);
}

}  // namespace

struct ChipPoller::Loop {
    PolledChip chip;
    std::mutex mutex;  // guards what follows
    std::condition_variable_any wake;
    std::map<std::uint64_t, Interval> wanted;  // by watch
    bool readNow = false;
    bool changed = false;  // a watch came, went or asked for another interval
    std::optional<Reading> last;

    // The shortest interval a watch asks for; none when every watch reads on request only.
    Interval interval() const {
        Interval shortest;
        for (const auto& [id, interval] : wanted)
            if (interval && (!shortest || *interval < *shortest)) shortest = interval;
        return shortest;
    }

    void keep(const Reading& reading) {
        std::lock_guard lock(mutex);
        last = reading;
    }

    // Asks this loop's thread to stop, under the loop's lock, so that the loop either sees it
    // before it waits or is woken by the notice.
    void stopThread(std::jthread& thread) {
        {
            std::lock_guard lock(mutex);
            thread.request_stop();
        }
        wake.notify_all();
    }

    // The loop touches nothing of the poller but the bus, a copy of its options and the
    // listeners' observer, which outlives the fan-out: a loop whose last watch ended on its own
    // thread may run on, detached, until it sees the stop.
    static void run(const std::shared_ptr<Loop>& self, std::stop_token stop, kalo::I2cBus& bus,
                    ReadOptions options, ObserverFanOut<Reading>::Observer publish) {
        Loop& loop = *self;
        nameThisThread(loop.chip);
        std::optional<Clock::time_point> lastRead;
        while (true) {
            {
                std::unique_lock lock(loop.mutex);
                while (true) {
                    if (stop.stop_requested()) return;
                    if (loop.readNow) break;
                    const Interval interval = loop.interval();
                    if (interval && (!lastRead || Clock::now() >= *lastRead + *interval)) break;
                    loop.changed = false;
                    auto woken = [&] {
                        return loop.readNow || loop.changed || stop.stop_requested();
                    };
                    // The stop is asked for under the loop's lock and notified (stopThread()),
                    // not through a stop callback: with MinGW-w64's 32-bit runtime, a wait on
                    // the stop token sometimes never returned from removing its callback. The
                    // wait is bounded all the same, so that a stop is seen in time whatever
                    // happens to its notice.
                    auto until = Clock::now() + kStopSeenWithin;
                    if (interval) until = std::min(until, *lastRead + *interval);
                    loop.wake.wait_until(lock, until, woken);
                }
                loop.readNow = false;
            }
            Reading reading = takeReading(bus, loop.chip, options);
            lastRead = Clock::now();
            loop.keep(reading);
            handOn(publish, reading);
        }
    }
};

struct ChipPoller::Impl {
    Impl(kalo::I2cBus& b, PollOptions o) : bus(b), options(o) {}

    kalo::I2cBus& bus;
    PollOptions options;
    ObserverFanOut<Reading> listeners;
    mutable std::mutex mutex;  // guards what follows, and each loop's thread
    std::map<PolledChip, std::shared_ptr<Loop>> loops;
    std::map<std::shared_ptr<Loop>, std::jthread> threads;
    // The threads of loops whose last watch ended while a reading was handed on, stopped but not
    // yet joined: the next watch to end elsewhere, or stop(), joins them.
    std::vector<std::jthread> retired;
    std::uint64_t lastWatch = 0;
    bool started = false;
    bool stopped = false;

    ReadOptions readOptions() const { return {options.settings}; }

    void begin(const std::shared_ptr<Loop>& loop) {
        threads[loop] = std::jthread([loop, &bus = bus, options = readOptions(),
                                      publish = listeners.observer()](std::stop_token stop) {
            Loop::run(loop, stop, bus, options, publish);
        });
    }

    std::shared_ptr<Loop> find(const PolledChip& chip) const {
        std::lock_guard lock(mutex);
        auto it = loops.find(chip);
        return it == loops.end() ? nullptr : it->second;
    }
};

ChipPoller::Watch::Watch(Watch&& other) noexcept
    : impl_(std::move(other.impl_)),
      loop_(std::move(other.loop_)),
      id_(std::exchange(other.id_, 0)) {}

ChipPoller::Watch& ChipPoller::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        reset();
        impl_ = std::move(other.impl_);
        loop_ = std::move(other.loop_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ChipPoller::Watch::~Watch() {
    reset();
}

void ChipPoller::Watch::interval(Interval interval) {
    if (!loop_) return;
    {
        std::lock_guard lock(loop_->mutex);
        loop_->wanted[id_] = interval;
        loop_->changed = true;
    }
    loop_->wake.notify_all();
}

void ChipPoller::Watch::reset() {
    if (!loop_) return;
    std::jthread ending;
    std::vector<std::jthread> retired;
    auto impl = impl_.lock();
    if (impl) {
        std::lock_guard lock(impl->mutex);
        if (handingOn == 0) retired.swap(impl->retired);
        bool last;
        {
            std::lock_guard loopLock(loop_->mutex);
            loop_->wanted.erase(id_);
            loop_->changed = true;
            last = loop_->wanted.empty();
        }
        loop_->wake.notify_all();
        if (last) {
            if (auto it = impl->loops.find(loop_->chip);
                it != impl->loops.end() && it->second == loop_)
                impl->loops.erase(it);
            if (auto it = impl->threads.find(loop_); it != impl->threads.end()) {
                ending = std::move(it->second);
                impl->threads.erase(it);
            }
        }
    }
    const std::shared_ptr<Loop> loop = std::move(loop_);
    impl_.reset();
    id_ = 0;
    // Outside the locks: the loop may be handing a reading to a listener that waits for one.
    if (ending.joinable()) {
        loop->stopThread(ending);
        if (ending.get_id() == std::this_thread::get_id()) {
            ending.detach();
        } else if (handingOn > 0) {
            std::lock_guard lock(impl->mutex);
            impl->retired.push_back(std::move(ending));
        } else {
            ending.join();
        }
    }
    retired.clear();  // each asked to stop already
}

ChipPoller::ChipPoller(kalo::I2cBus& bus, PollOptions options)
    : impl_(std::make_shared<Impl>(bus, options)) {}

ChipPoller::~ChipPoller() {
    stop();
}

ChipPoller::Watch ChipPoller::watch(const PolledChip& chip, Interval interval) {
    std::lock_guard lock(impl_->mutex);
    auto& loop = impl_->loops[chip];
    if (!loop) {
        loop = std::make_shared<Loop>();
        loop->chip = chip;
        if (impl_->started && !impl_->stopped) impl_->begin(loop);
    }
    const std::uint64_t id = ++impl_->lastWatch;
    {
        std::lock_guard loopLock(loop->mutex);
        loop->wanted[id] = interval;
        loop->changed = true;
    }
    loop->wake.notify_all();
    return Watch(impl_, loop, id);
}

ObserverFanOut<Reading>::Subscription ChipPoller::listen(Listener listener) {
    return impl_->listeners.add(std::move(listener));
}

void ChipPoller::start() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started || impl_->stopped) return;
    impl_->started = true;
    for (auto& [chip, loop] : impl_->loops) impl_->begin(loop);
}

void ChipPoller::stop() {
    std::map<std::shared_ptr<Loop>, std::jthread> ending;
    std::vector<std::jthread> retired;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
        ending.swap(impl_->threads);
        retired.swap(impl_->retired);
    }
    for (auto& [loop, thread] : ending) loop->stopThread(thread);
    ending.clear();  // each loop joined, outside the lock
    retired.clear();
}

const PollOptions& ChipPoller::options() const {
    return impl_->options;
}

std::vector<PolledChip> ChipPoller::watched() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<PolledChip> chips;
    for (const auto& [chip, loop] : impl_->loops) chips.push_back(chip);
    return chips;
}

std::optional<Reading> ChipPoller::latest(const PolledChip& chip) const {
    auto loop = impl_->find(chip);
    if (!loop) return std::nullopt;
    std::lock_guard lock(loop->mutex);
    return loop->last;
}

Reading ChipPoller::readNow(const PolledChip& chip) {
    Reading reading = takeReading(impl_->bus, chip, impl_->readOptions());
    if (auto loop = impl_->find(chip)) loop->keep(reading);
    handOn(impl_->listeners.observer(), reading);
    return reading;
}

void ChipPoller::readSoon(std::uint8_t address) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [chip, loop] : impl_->loops) {
        if (chip.address != address) continue;
        {
            std::lock_guard loopLock(loop->mutex);
            loop->readNow = true;
        }
        loop->wake.notify_all();
    }
}

void ChipPoller::change(std::uint8_t address, const std::function<void(kalo::I2cBus&)>& change) {
    change(impl_->bus);
    readSoon(address);
}

void ChipPoller::change(const PolledChip& chip, const std::function<void(kalo::I2cBus&)>& change) {
    onChipBus(impl_->bus, chip, change);
    if (auto loop = impl_->find(chip)) {
        {
            std::lock_guard loopLock(loop->mutex);
            loop->readNow = true;
        }
        loop->wake.notify_all();
    }
}

}  // namespace kalo::poll

// The poll loops: one per chip however many watch it, at the shortest interval asked for, gone
// with the last watch; readings on request; and listeners that never hold the bus.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dirent.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "SimulatedBench.h"
#include "kalo/chips/Eeprom24xx00.h"
#include "kalo_poll/ChipPoller.h"

namespace kalo::poll::testing {
namespace {

using namespace std::chrono_literals;

// The threads of this process named `name` (a loop's thread is "poll 0xAA"), as Linux shows
// them in /proc. Windows keeps a thread's name for a debugger: there the count goes unchecked.
#if defined(_WIN32)
void expectThreadsNamed(const std::string&, int) {}
#else
int threadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    ::closedir(tasks);
    return count;
}

void expectThreadsNamed(const std::string& name, int count) {
    EXPECT_EQ(threadsNamed(name), count) << name;
}
#endif

// Every reading heard, by chip.
class Heard {
  public:
    explicit Heard(ChipPoller& poller)
        : subscription_(poller.listen([this](const Reading& r) {
              std::lock_guard lock(mutex_);
              readings_.push_back(r);
          })) {}
    std::vector<Reading> of(const PolledChip& chip) {
        std::lock_guard lock(mutex_);
        std::vector<Reading> found;
        for (const auto& r : readings_)
            if (r.chip == chip) found.push_back(r);
        return found;
    }

  private:
    std::mutex mutex_;
    std::vector<Reading> readings_;
    ObserverFanOut<Reading>::Subscription subscription_;
};

const PolledChip kDs1631{"ds1631", 0x48};
const PolledChip kDs1775{"ds1775", 0x49};
const PolledChip kEeprom{"24xx00", 0x50};

TEST(ChipPoller, WatchesOfOneChipShareOneLoopWhichTheLastOneEnds) {
    SimulatedBench bench;
    ChipPoller poller(bench.bridge);
    Heard heard(poller);
    auto panel = poller.watch(kDs1631, 50ms);
    auto metrics = poller.watch(kDs1631, 1s);
    auto other = poller.watch(kDs1775, 50ms);
    poller.start();
    EXPECT_EQ(poller.watched(), (std::vector<PolledChip>{kDs1631, kDs1775}));
    ASSERT_TRUE(SimulatedBench::eventually(
        [&] { return heard.of(kDs1631).size() >= 3 && heard.of(kDs1775).size() >= 3; }));
    expectThreadsNamed("poll 0x48", 1);
    expectThreadsNamed("poll 0x49", 1);
    ASSERT_TRUE(poller.latest(kDs1631));
    EXPECT_TRUE(poller.latest(kDs1631)->ok);

    panel.reset();
    expectThreadsNamed("poll 0x48", 1);  // the metrics still watch it
    metrics.reset();
    expectThreadsNamed("poll 0x48", 0);
    EXPECT_EQ(poller.watched(), (std::vector<PolledChip>{kDs1775}));
    EXPECT_FALSE(poller.latest(kDs1631));

    // A loop made after the start reads at once.
    auto again = poller.watch(kDs1631, 1h);
    const std::size_t before = heard.of(kDs1631).size();
    EXPECT_TRUE(SimulatedBench::eventually([&] { return heard.of(kDs1631).size() > before; }));
    poller.stop();
    expectThreadsNamed("poll 0x48", 0);
    expectThreadsNamed("poll 0x49", 0);
}

TEST(ChipPoller, AWatchEndedByAListenerNeverWaitsForALoopThatWaitsToHandOnAReading) {
    SimulatedBench bench;
    ChipPoller poller(bench.bridge);
    std::optional<ChipPoller::Watch> fast = poller.watch(kDs1775, 5ms);
    // A listener that, hearing the DS1631 read on request, waits until the DS1775's loop has
    // taken a reading (which that loop then waits to hand on), and ends the loop's last watch.
    auto listening = poller.listen([&](const Reading& r) {
        if (r.chip != kDs1631 || !fast) return;
        const auto before = poller.latest(kDs1775);
        SimulatedBench::eventually([&] {
            auto now = poller.latest(kDs1775);
            return now && (!before || now->at != before->at);
        });
        fast.reset();
    });
    poller.start();
    ASSERT_TRUE(SimulatedBench::eventually([&] { return poller.latest(kDs1775).has_value(); }));
    auto asked = std::async(std::launch::async, [&] { return poller.readNow(kDs1631); });
    if (asked.wait_for(30s) != std::future_status::ready) {
        std::fprintf(stderr, "the watch's end waited for the loop, which waited for it\n");
        std::_Exit(1);  // the threads wait for each other for good
    }
    EXPECT_TRUE(asked.get().ok);
    EXPECT_FALSE(fast);
    EXPECT_EQ(poller.watched(), std::vector<PolledChip>{});
    poller.stop();
    expectThreadsNamed("poll 0x49", 0);
}

TEST(ChipPoller, AShorterIntervalTakesEffectAtOnce) {
    SimulatedBench bench;
    ChipPoller poller(bench.bridge);
    Heard heard(poller);
    auto slow = poller.watch(kDs1775, 1h);
    poller.start();
    ASSERT_TRUE(SimulatedBench::eventually([&] { return heard.of(kDs1775).size() == 1; }));
    // The loop, asleep for an hour, reads at the new interval from now on.
    auto fast = poller.watch(kDs1775, 20ms);
    EXPECT_TRUE(SimulatedBench::eventually([&] { return heard.of(kDs1775).size() >= 5; }));
    fast.reset();
    slow.interval(10ms);
    const std::size_t before = heard.of(kDs1775).size();
    EXPECT_TRUE(SimulatedBench::eventually([&] { return heard.of(kDs1775).size() >= before + 5; }));
}

TEST(ChipPoller, AChipReadOnRequestIsReadOnlyWhenAsked) {
    SimulatedBench bench;
    bench.sim->chip<kalo::sim::Eeprom24xx00Model>(0x50).setByte(3, 0x42);
    ChipPoller poller(bench.bridge);
    Heard heard(poller);
    auto onRequest = poller.watch(kEeprom, std::nullopt);
    poller.start();
    const Reading r = poller.readNow(kEeprom);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.contents.at(3), 0x42);
    ASSERT_EQ(heard.of(kEeprom).size(), 1u);  // the listeners heard the reading asked for
    EXPECT_EQ(poller.latest(kEeprom)->contents.at(3), 0x42);

    // A change through the poller has the chip's loop read it again.
    poller.change(0x50, [](kalo::I2cBus& bus) { kalo::chips::Eeprom24xx00(bus).write(3, 0x43); });
    EXPECT_TRUE(SimulatedBench::eventually([&] {
        auto last = poller.latest(kEeprom);
        return last && last->ok && last->contents.at(3) == 0x43;
    }));
}

TEST(ChipPoller, AFailingChipIsReportedAtEveryReadingWithNoValue) {
    SimulatedBench bench;
    ChipPoller poller(bench.bridge);
    Heard heard(poller);
    auto watching = poller.watch(kDs1775, 20ms);
    poller.start();
    ASSERT_TRUE(SimulatedBench::eventually(
        [&] { return !heard.of(kDs1775).empty() && heard.of(kDs1775).back().ok; }));
    bench.sim->removeChip(0x49);
    ASSERT_TRUE(SimulatedBench::eventually([&] { return !poller.latest(kDs1775)->ok; }));
    const Reading last = *poller.latest(kDs1775);
    EXPECT_TRUE(last.values.empty());
    EXPECT_EQ(last.errorNumber, kalo::TRANSFER_ADDRESS_NACK);
}

TEST(ChipPoller, AListenerThatHangsHoldsNoLockOfTheBus) {
    SimulatedBench bench;
    ChipPoller poller(bench.bridge);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> hanging{false};
    auto listening = poller.listen([&](const Reading&) {
        hanging = true;
        released.wait();
    });
    auto watching = poller.watch(kDs1631, 20ms);
    poller.start();
    const bool hung = SimulatedBench::eventually([&] { return hanging.load(); });
    // The listener hangs with a reading in hand; the bus serves another caller meanwhile.
    std::future<std::vector<std::uint8_t>> other;
    bool served = false;
    if (hung) {
        other = std::async(std::launch::async, [&] { return bench.bridge.scan(0x48, 0x4A); });
        served = other.wait_for(30s) == std::future_status::ready;
    }
    release.set_value();
    ASSERT_TRUE(hung);
    ASSERT_TRUE(served);
    EXPECT_EQ(other.get(), (std::vector<std::uint8_t>{0x48, 0x49, 0x4A}));
}

}  // namespace
}  // namespace kalo::poll::testing

#pragma once

// The chips of a bench read on a schedule, one poll loop (a thread) per chip, through the chip
// layer (Reading.h). Every front end that watches readings (the web panel, the metrics, MQTT)
// watches its chips on the same poller, so a chip that several of them show is read by one loop
// for all of them, at the shortest interval any of them asks for.
//
//   kalo::poll::ChipPoller poller(bridge);
//   auto listening = poller.listen([](const kalo::poll::Reading& r) { ... });
//   auto watching = poller.watch({"ds1631", 0x48}, std::chrono::seconds(1));
//   poller.start();
//
// Listeners run on the loop's thread after the reading, with no lock of the bus held: a slow
// listener delays readings, never the bus. A watch that ends on its own loop's thread (a
// listener let go of it) lets the loop end by itself once the listeners are done.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kalo/I2cBus.h"
#include "kalo/ObserverFanOut.h"
#include "kalo_poll/PolledChip.h"
#include "kalo_poll/Reading.h"

namespace kalo::poll {

struct PollOptions {
    /// The settings of the chips read (a converter's supply, what its volts are computed for).
    ChipSettings settings;
};

class ChipPoller {
    struct Impl;
    struct Loop;

  public:
    using Listener = std::function<void(const Reading&)>;
    /// How often a watch wants its chip read; none: only when asked (readNow(), readSoon()).
    using Interval = std::optional<std::chrono::milliseconds>;

    /// Keeps its chip's poll loop for as long as it lives (see watch()).
    class Watch {
      public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch();

        /// Asks for another interval; the loop reads at once when it is then due.
        void interval(Interval interval);
        /// Ends the watch (and the chip's loop, when no other watch keeps it).
        void reset();
        explicit operator bool() const { return loop_ != nullptr; }

      private:
        friend class ChipPoller;
        Watch(std::weak_ptr<Impl> impl, std::shared_ptr<Loop> loop, std::uint64_t id)
            : impl_(std::move(impl)), loop_(std::move(loop)), id_(id) {}
        std::weak_ptr<Impl> impl_;
        std::shared_ptr<Loop> loop_;
        std::uint64_t id_ = 0;
    };

    /// The bus must outlive the poller; watches and subscriptions may outlive it (they then do
    /// nothing).
    explicit ChipPoller(kalo::I2cBus& bus, PollOptions options = {});
    ~ChipPoller();
    ChipPoller(const ChipPoller&) = delete;
    ChipPoller& operator=(const ChipPoller&) = delete;

    /// Reads `chip` in a loop for as long as the watch lives. The chip's first watch makes its
    /// loop, which reads at once (once the poller has started) when any watch gives it an
    /// interval; its last watch's end ends the loop. A chip is its type and address: two front
    /// ends that disagree on the type at an address have a loop each.
    [[nodiscard]] Watch watch(const PolledChip& chip, Interval interval);

    /// Hears every reading of every chip for as long as the subscription lives.
    [[nodiscard]] ObserverFanOut<Reading>::Subscription listen(Listener listener);

    /// Starts the loops; stop() ends them for good; both safe twice.
    void start();
    void stop();

    /// What the poller was made with (its options never change).
    const PollOptions& options() const;

    /// The chips with a loop now, in order.
    std::vector<PolledChip> watched() const;
    /// The last reading of a watched chip; none when it is not watched or not read yet.
    std::optional<Reading> latest(const PolledChip& chip) const;

    /// Reads `chip` now on the caller's thread, keeps it as the chip's latest, hands it to every
    /// listener (on the caller's thread too) and returns it.
    Reading readNow(const PolledChip& chip);
    /// Has the loops of every chip at `address` read it again at once.
    void readSoon(std::uint8_t address);
    /// Runs `change` against the bus on the caller's thread, then readSoon(address). What
    /// `change` throws reaches the caller.
    void change(std::uint8_t address, const std::function<void(kalo::I2cBus&)>& change);
    /// The same for one chip, which may sit behind a mux: `change` gets the bus it is on (its
    /// channel), and the chip alone is read soon.
    void change(const PolledChip& chip, const std::function<void(kalo::I2cBus&)>& change);

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kalo::poll

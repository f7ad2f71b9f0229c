#pragma once

// The chips of a bench read on a schedule, one poll loop (a thread) per chip, through the chip
// layer (kalo/chips). Every front end that watches readings (the metrics, MQTT, a panel) listens
// to the same loops, so a chip is read once for all of them.
//
//   kalo::poll::ChipPoller poller(bridge, kalo::poll::defaultBench(), 1s);
//   auto listening = poller.listen([](const kalo::poll::Reading& r) { ... });
//   poller.start();
//
// Listeners run on the loop's thread after the reading, with no lock of the bus held: a slow
// listener delays the next reading of that chip only, never the bus.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/I2cBus.h"
#include "kalo/ObserverFanOut.h"

namespace kalo::poll {

/// A chip of the bench: its type's name in the chip catalog ("ds1631") and its address.
struct PolledChip {
    std::string type;
    std::uint8_t address = 0;
    bool operator==(const PolledChip&) const = default;
};

/// "ds1631@0x48", "pcf8574a@56": kalo-sim's syntax. Throws std::invalid_argument naming the
/// fault (an unknown type, an address outside the type's range).
PolledChip parseChip(std::string_view text);

/// The tool's bench: ds1631@0x48 ds1775@0x49 ads1100@0x4a mcp23016@0x20 pcf8574a@0x38
/// 24xx00@0x50.
std::vector<PolledChip> defaultBench();

/// What a reading holds, by chip type:
///   ds1631    temperature, th, tl (degrees Celsius)
///   ds1775    temperature, t_os, t_hyst (degrees Celsius)
///   ads1100   volts (at the input, for the supply given), code
///   mcp23016  pins (16 levels as bits), outputs (the output latches)
///   pcf8574a  pins (8 levels as bits)
///   24xx00    nothing but that it answered
struct Value {
    std::string quantity;
    double value = 0;
};

struct Reading {
    PolledChip chip;
    bool ok = false;
    std::vector<Value> values;
    /// When it failed: the library's error number and text.
    std::int32_t errorNumber = 0;
    std::string error;
    /// The failure was the link's (the bridge did not answer, the port went): no chip could be
    /// read.
    bool bridgeDown = false;
    std::chrono::system_clock::time_point at;

    std::optional<double> value(std::string_view quantity) const;
};

struct PollOptions {
    std::chrono::milliseconds interval{1000};
    double ads1100SupplyVolts = 5.0;
};

class ChipPoller {
  public:
    using Listener = std::function<void(const Reading&)>;

    ChipPoller(kalo::I2cBus& bus, std::vector<PolledChip> chips, PollOptions options = {});
    ~ChipPoller();
    ChipPoller(const ChipPoller&) = delete;
    ChipPoller& operator=(const ChipPoller&) = delete;

    /// Hears every reading of every chip for as long as the subscription lives.
    ObserverFanOut<Reading>::Subscription listen(Listener listener);

    /// Starts the loops (each reads its chip at once); stop() ends them; both safe twice.
    void start();
    void stop();

    const std::vector<PolledChip>& chips() const;
    /// The last reading of each chip (none yet: not ok, without an error text).
    std::vector<Reading> latest() const;

    /// Runs `change` against the bus on the caller's thread, then has the chip's loop read it
    /// again at once. What `change` throws reaches the caller.
    void change(std::uint8_t address, const std::function<void(kalo::I2cBus&)>& change);

    /// One reading of `chip` now, on the caller's thread (the loops use it).
    static Reading read(kalo::I2cBus& bus, const PolledChip& chip, const PollOptions& options);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo::poll

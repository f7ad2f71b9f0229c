#pragma once

// One reading of a chip through the chip layer (kalo/chips): what each type's reading holds, and
// the sequence that takes it. Every front end that shows readings (the web panel, the metrics,
// MQTT) gets them from here, so a chip is read the same way for all of them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/I2cBus.h"
#include "kalo_poll/PolledChip.h"

namespace kalo::poll {

/// A quantity of a reading, by chip type:
///   ds1631    temperature, th, tl (degrees Celsius)
///   ds1775    temperature, t_os, t_hyst (degrees Celsius)
///   ads1100   volts (at the input, for the supply given), code
///   mcp23016  pins (16 levels as bits), outputs (the output latches)
///   pcf8574a  pins (8 levels as bits)
///   24xx00    none (its contents are in Reading::contents)
struct Value {
    std::string quantity;
    double value = 0;
};

/// A register as read, under the name of the chip layer's register table (Registers.h).
struct RegisterValue {
    std::string name;
    std::uint32_t raw = 0;
};

struct Reading {
    PolledChip chip;
    bool ok = false;
    std::vector<Value> values;
    /// Every register the reading read, in the order of the type's table.
    std::vector<RegisterValue> registers;
    /// A 24xx00's every byte.
    std::vector<std::uint8_t> contents;
    /// A DS1631 that had converted nothing since its power-up was started by this reading, and
    /// its first conversion read (as `kalo ds1631 read` does).
    bool started = false;
    /// When it failed: the library's error number, source and text (number 0: the chip layer
    /// refused the type).
    std::int32_t errorNumber = 0;
    std::string errorSource;
    std::string error;
    /// The failure was the link's (the bridge did not answer, the port went): no chip could be
    /// read.
    bool bridgeDown = false;
    /// When the reading began.
    std::chrono::system_clock::time_point at;

    std::optional<double> value(std::string_view quantity) const;
    std::optional<std::uint32_t> registerValue(std::string_view name) const;
};

struct ReadOptions {
    /// The ADS1100's supply, its reference: what its volts are computed for.
    double ads1100SupplyVolts = 5.0;
};

/// Reads `chip` now on the caller's thread. Throws kalo::Error (the chip layer's), and
/// std::invalid_argument for a type the catalog does not know.
Reading readChip(kalo::I2cBus& bus, const PolledChip& chip, const ReadOptions& options = {});

/// The same reading with its failure inside (ok false, the error): never throws.
Reading takeReading(kalo::I2cBus& bus, const PolledChip& chip, const ReadOptions& options = {});

}  // namespace kalo::poll

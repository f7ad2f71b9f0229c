#pragma once

// One reading of a chip of a bench through the chip layer's one read (kalo/chips/Chip.h). Every
// front end that shows readings (the web panel, the metrics, MQTT) gets them from here, so a chip
// is read the same way for all of them.

#include <cstdint>
#include <map>
#include <string>

#include "kalo/I2cBus.h"
#include "kalo/chips/Chip.h"
#include "kalo_poll/PolledChip.h"

namespace kalo::poll {

/// A value of a reading and a register as read: the chip layer's (kalo/chips/Chip.h), named as
/// the chip's type declares them (temperature, th, volts, pins, ...).
using Value = kalo::chips::Value;
using RegisterValue = kalo::chips::RegisterValue;

/// The settings of the chips read, by chip type and setting name: {"ads1100": {"supply": 3.3}}.
/// A setting not given has the default its type declares.
using ChipSettings = std::map<std::string, kalo::chips::SettingValues, std::less<>>;

/// A reading of the chip layer (its values, registers, contents and note), with the chip it is
/// of and how it ended.
struct Reading : kalo::chips::Reading {
    PolledChip chip;
    bool ok = false;
    /// When it failed: the library's error number, source and text (number 0: the chip layer
    /// refused the type).
    std::int32_t errorNumber = 0;
    std::string errorSource;
    std::string error;
    /// The failure was the link's (the bridge did not answer, the port went): no chip could be
    /// read.
    bool bridgeDown = false;
};

struct ReadOptions {
    ChipSettings settings;
};

/// Reads `chip` now on the caller's thread, through the chip layer. Throws kalo::Error (the
/// chip layer's), and std::invalid_argument for a type the catalog does not know.
Reading readChip(kalo::I2cBus& bus, const PolledChip& chip, const ReadOptions& options = {});

/// The same reading with its failure inside (ok false, the error): never throws.
Reading takeReading(kalo::I2cBus& bus, const PolledChip& chip, const ReadOptions& options = {});

}  // namespace kalo::poll

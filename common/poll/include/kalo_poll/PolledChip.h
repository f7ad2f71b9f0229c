#pragma once

// A chip of a bench as the poll loops know it: its type's name in the chip layer's catalog and
// its address. Several types share addresses (0x48..0x4F), so the bus alone cannot tell which
// chip answers there: whoever watches a chip says what it is.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kalo/I2cBus.h"

namespace kalo::poll {

struct PolledChip {
    std::string type;  ///< "ds1631", as kalo::chips::findChipType() knows it
    std::uint8_t address = 0;
    /// Behind a mux: its address on the bus and the channel (kalo::MuxedBus); none: on the bus.
    std::optional<std::uint8_t> mux = std::nullopt;
    std::uint8_t channel = 0;
    auto operator<=>(const PolledChip&) const = default;

    /// "0x48", or "0x70/1/0x76" behind channel 1 of the mux at 0x70.
    std::string where() const;
};

/// "ds1631@0x48", "pcf8574a@56" (kalo::chips::parseChipAt: i2c-tools' numbers), and behind a
/// mux's channel "bme280@0x70/1/0x76" (the mux at 0x08..0x77, the channel 0..7). Throws
/// std::invalid_argument naming the fault (an unknown type, an address that is no number or
/// outside the type's range, a mux or channel that cannot be one).
PolledChip parseChip(std::string_view text);

/// Runs `body` with the bus the chip is on: `bus` itself, or the chip's mux channel on it.
void onChipBus(kalo::I2cBus& bus, const PolledChip& chip,
               const std::function<void(kalo::I2cBus&)>& body);

}  // namespace kalo::poll

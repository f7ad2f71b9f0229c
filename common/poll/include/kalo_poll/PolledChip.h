#pragma once

// A chip of a bench as the poll loops know it: its type's name in the chip layer's catalog and
// its address. Several types share addresses (0x48..0x4F), so the bus alone cannot tell which
// chip answers there: whoever watches a chip says what it is.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalo::poll {

struct PolledChip {
    std::string type;  ///< "ds1631", as kalo::chips::findChipType() knows it
    std::uint8_t address = 0;
    auto operator<=>(const PolledChip&) const = default;
};

/// "ds1631@0x48", "pcf8574a@56" (kalo::chips::parseChipAt: i2c-tools' numbers). Throws
/// std::invalid_argument naming the fault (an unknown type, an address that is no number or
/// outside the type's range).
PolledChip parseChip(std::string_view text);

}  // namespace kalo::poll

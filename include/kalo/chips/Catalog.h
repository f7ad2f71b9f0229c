#pragma once
// The chip types the library drives, for front ends that walk them rather than name them: a
// chip's name, its address range and default address, and its register table.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kalo/Export.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

struct ChipType {
    std::string_view name;   ///< "ds1631", "ds1775", "ads1100", "mcp23016", "pcf8574a", "24xx00"
    std::string_view title;  ///< "DS1631 thermometer and thermostat"
    std::uint8_t firstAddress;
    std::uint8_t lastAddress;
    std::uint8_t defaultAddress;
    std::span<const Register> registers;

    bool answersAt(std::uint8_t address) const noexcept {
        return address >= firstAddress && address <= lastAddress;
    }
};

/// Every chip type, in a fixed order.
KALO_EXPORT std::span<const ChipType> chipCatalog() noexcept;

/// The chip type named `name` (case-insensitive), or nullptr.
KALO_EXPORT const ChipType* findChipType(std::string_view name) noexcept;

}  // namespace kalo::chips

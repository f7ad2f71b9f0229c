#pragma once
// The chip types the library drives, for front ends that walk them rather than name them: a
// chip's name, its address range and default address, its register table, and what it measures
// and takes (Capabilities.h), each declared by its driver (Ds1631::type() and so on). Reading and
// changing a chip of a type goes through Chip.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kalo/Export.h"
#include "kalo/chips/Capabilities.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

/// Values of a type's settings (Capabilities.h Setting) by name; a setting not given has its
/// default.
using SettingValues = std::map<std::string, double, std::less<>>;

class ChipDevice;
struct Reading;

/// A read that tells a chip of a type apart from the others its address may hold, and changes
/// nothing on the chip (an id register, a status word): `write` is sent first (a register
/// pointer, a command), then `length` bytes are read, after a REPEATED START or, where
/// `separateRead` says so, in a transaction of their own; `matches` says whether the bytes are
/// this type's. A type without one has length 0.
struct IdentifyingRead {
    std::span<const std::uint8_t> write;
    std::uint8_t length = 0;
    bool separateRead = false;
    bool (*matches)(std::span<const std::uint8_t> bytes) = nullptr;
};

struct ChipType {
    std::string_view name;   ///< "ds1631", "ds1775", "ads1100", "mcp23016", "pcf8574a", "24xx00"
    std::string_view title;  ///< "DS1631 thermometer and thermostat"
    /// The lowest and the highest address the type answers at.
    std::uint8_t firstAddress;
    std::uint8_t lastAddress;
    std::uint8_t defaultAddress;
    /// Where the addresses its pins give are not one run (the PCT2075's 0x28..0x2F, 0x35..0x37,
    /// 0x48..0x4F, 0x70..0x77): the runs, lowest first, between firstAddress and lastAddress.
    /// Empty: every address from firstAddress to lastAddress.
    std::span<const AddressRange> addressRanges = {};
    std::span<const Register> registers;

    std::span<const Measurement> measurements = {};
    std::span<const Limit> limits = {};
    Pins pins = {};
    std::span<const Command> commands = {};
    std::span<const Setting> settings = {};
    Memory memory = {};
    /// How many addresses one chip answers at, from its own (the 24xx00, whose address pins are
    /// not connected: all eight of its range).
    std::uint8_t addressesFilled = 1;
    /// The longest conversion (at the finest resolution), and the longest write of its
    /// non-volatile memory: what a reading or a change may wait.
    std::chrono::microseconds conversionTime{0};
    std::chrono::microseconds writeTime{0};
    /// What `kalo scan --identify` may send to tell this type apart at an address.
    IdentifyingRead identify = {};
    /// The type's driver on a bus at an address (which it checks).
    std::unique_ptr<ChipDevice> (*open)(ChipBus& bus, std::uint8_t address) = nullptr;
    /// Where values depend on settings: computes them from the registers a reading holds, for
    /// `settings` (a converter's volts for another supply), without the bus. See applySettings().
    void (*derive)(Reading& reading, const SettingValues& settings) = nullptr;

    bool answersAt(std::uint8_t address) const noexcept {
        if (addressRanges.empty()) return address >= firstAddress && address <= lastAddress;
        for (const AddressRange& range : addressRanges)
            if (address >= range.first && address <= range.last) return true;
        return false;
    }
};

/// The addresses a type answers at, as front ends show them: "0x48..0x4F", or its runs
/// "0x28..0x2F, 0x35..0x37, ..." (a run of one address alone, "0x68").
KALO_EXPORT std::string addressesText(const ChipType& type);

/// "DS1631" for the chip type ds1631: the first word of its title, as front ends label a chip.
KALO_EXPORT std::string_view chipLabel(const ChipType& type) noexcept;

/// Every chip type, in a fixed order: the library's own, then those registered.
KALO_EXPORT std::span<const ChipType> chipCatalog() noexcept;

/// The chip type named `name` (case-insensitive), or nullptr.
KALO_EXPORT const ChipType* findChipType(std::string_view name) noexcept;

/// Adds a chip type defined outside the library (a test's) to the catalog, where every front
/// end finds it; call it before any front end starts, from one thread. Throws kalo::Error
/// CHIP_VALUE_OUT_OF_RANGE for a name already taken, a type without a driver, or a full catalog
/// (64 types).
KALO_EXPORT const ChipType& registerChipType(const ChipType& type);

/// "ds1631@0x48": a chip of a type at an address, as front ends take it from a user (the tool's
/// `--chip`, `kalo chip`, the C interface). The address is a number as i2c-tools writes one
/// (0x48, 72; a leading 0 is refused, as i2c-tools would read it as octal).
struct ChipAt {
    const ChipType* type = nullptr;
    std::uint8_t address = 0;
};
/// Throws kalo::Error CHIP_VALUE_OUT_OF_RANGE naming the fault (no '@', an unknown type, an
/// address that is no number or outside the type's range).
KALO_EXPORT ChipAt parseChipAt(std::string_view text);

}  // namespace kalo::chips

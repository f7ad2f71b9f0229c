#pragma once
// One way to read a chip and one way to change it, for every front end: a reading holds every
// value the chip type declares (Capabilities.h) with its unit and time, and a change (a limit, a
// register, a field, a bit, a pin, the port, a command, memory) is checked against what the type
// declares before anything reaches the chip. The sequences are the drivers' own: each chip type
// opens a ChipDevice of its driver.
//
//   const auto& type = *kalo::chips::findChipType("ds1631");
//   auto reading = kalo::chips::readChip(bridge, type, 0x48);
//   double celsius = *reading.value("temperature");
//   kalo::chips::changeChip(bridge, type, 0x48, kalo::chips::Change::limit("th", 30));
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/Capabilities.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

/// A value of a reading: a measurement, a limit or a group of pins (as bits), by the name the
/// type declares it under.
struct Value {
    std::string quantity;
    double value = 0;
    Unit unit = {};
};

/// A register as read, under the name of the type's register table.
struct RegisterValue {
    std::string name;
    std::uint32_t raw = 0;
};

struct KALO_EXPORT Reading {
    /// Every measurement, limit and group of pins of the type, in the order it declares them.
    std::vector<Value> values;
    /// Every register the reading read, in the order they were read.
    std::vector<RegisterValue> registers;
    /// The chip's memory, every byte (a type with Memory).
    std::vector<std::uint8_t> contents;
    /// The chip had to be started to give a value worth reporting (a DS1631 that had converted
    /// nothing since power-up): `note` says so, `found` holds the registers as they were. Read
    /// as found (Conversion::AsFound), such a chip is not started: `found` holds the registers
    /// that hold nothing worth reporting, and `note` says why.
    bool started = false;
    std::string note;
    std::vector<RegisterValue> found;
    /// When the reading began.
    std::chrono::system_clock::time_point at;

    std::optional<double> value(std::string_view quantity) const;
    std::optional<std::uint32_t> registerValue(std::string_view name) const;
};

/// Whether a reading converts first.
enum class Conversion {
    AsNeeded,  ///< only where the chip has nothing worth reporting yet (and says so)
    First,     ///< always: a conversion started and waited for before the values are read
    AsFound,   ///< never: the registers as they are (a chip's status)
};

struct ReadOptions {
    Conversion conversion = Conversion::AsNeeded;
    SettingValues settings = {};
    /// The values wanted, by name; empty: every value, and every register read. Given, only
    /// the registers those values need are read (a command that shows the temperature alone
    /// reads the temperature alone).
    std::vector<std::string> values = {};
};

/// One change of a chip. Values are checked against the type (checkChange) before the bus.
struct KALO_EXPORT Change {
    enum class Kind {
        Limit,     ///< `name` a limit, `value` in its measurement's unit
        Register,  ///< `name` a writable register, `raw` its whole value
        Field,     ///< `name` a register, `fields` some of its fields and their values, changed
                   ///< in one write
        Bit,       ///< `name` a register, `index` a bit, `raw` 0 or 1, from the register's latch
        Pin,       ///< `index` a pin, `raw` 0 or 1
        Port,      ///< `raw` every pin's latch as bits
        Command,   ///< `name` a command
        Memory,    ///< `bytes` written from `index`
    };
    Kind kind = Kind::Command;
    std::string name;
    std::vector<std::pair<std::string, std::uint32_t>> fields;
    double value = 0;
    std::uint32_t raw = 0;
    unsigned index = 0;
    std::vector<std::uint8_t> bytes;

    static Change limit(std::string name, double value);
    static Change registerValue(std::string name, std::uint32_t raw);
    static Change fieldValue(std::string registerName, std::string field, std::uint32_t value);
    static Change fieldValues(std::string registerName,
                              std::vector<std::pair<std::string, std::uint32_t>> fields);
    static Change bit(std::string registerName, unsigned bit, bool on);
    static Change pin(unsigned pin, bool on);
    static Change port(std::uint32_t latches);
    static Change command(std::string name);
    static Change memory(unsigned offset, std::vector<std::uint8_t> bytes);
};

/// What a change wrote: the register and its new value (none for a command or memory).
struct Changed {
    std::string registerName;
    std::uint32_t raw = 0;
};

/// A chip of a type at one address, as its driver reads and changes it. A driver's type opens
/// one (ChipType::open) for each read or change; front ends use readChip() and changeChip().
class KALO_EXPORT ChipDevice {
  public:
    virtual ~ChipDevice() = default;
    /// Fills the reading: by default every register of the table in order, and each
    /// measurement's and limit's value from its register as the register's encoding reads.
    virtual void read(Reading& into, const ReadOptions& options);
    virtual std::uint32_t readRegister(const Register& reg) = 0;
    virtual void writeRegister(const Register& reg, std::uint32_t raw) = 0;
    /// A command of the type's; by default none is taken.
    virtual void run(const Command& command);
    /// Drives one pin (1: high, or let go where the pin is quasi-bidirectional).
    virtual void drive(std::uint8_t pin, bool on);
    /// Sets every pin's latch at once.
    virtual void drivePort(std::uint32_t latches);
    /// Writes memory from `offset`, each byte given its write time.
    virtual void writeMemory(std::uint16_t offset, std::span<const std::uint8_t> bytes);

  protected:
    /// The type whose device this is, for the default read.
    explicit ChipDevice(const ChipType& type) : type_(type) {}
    const ChipType& type() const noexcept { return type_; }

  private:
    const ChipType& type_;
};

/// A value the register's encoding reads (°C for a temperature, the signed code, the raw value).
KALO_EXPORT double decodedValue(const Register& reg, std::uint32_t raw) noexcept;

/// The setting's value in `settings`, or its default; throws kalo::Error CHIP_VALUE_OUT_OF_RANGE
/// for a value outside its range.
KALO_EXPORT double settingValue(const Setting& setting, const SettingValues& settings);
/// Checks every value of `settings` against the type's settings (known names, in range).
KALO_EXPORT void checkSettings(const ChipType& type, const SettingValues& settings);
/// The reading's values as they are for `settings` (a converter's volts for another supply),
/// computed from its registers; a type whose values depend on no setting keeps them. Throws as
/// checkSettings().
KALO_EXPORT void applySettings(const ChipType& type, Reading& reading,
                               const SettingValues& settings);

/// Reads the chip at `address` as its type reads it. Throws kalo::Error: ILLEGAL_DEVICE_ADDRESS
/// for an address outside the type's range, the bus's and the driver's failures.
KALO_EXPORT Reading readChip(ChipBus& bus, const ChipType& type, std::uint8_t address,
                             const ReadOptions& options = {});
KALO_EXPORT Reading readChip(kalo::I2cBus& bus, const ChipType& type, std::uint8_t address,
                             const ReadOptions& options = {});

/// One register of the type's table, as its driver reads it (kalo::Error CHIP_VALUE_OUT_OF_RANGE
/// for a name the table lacks).
KALO_EXPORT std::uint32_t readRegister(ChipBus& bus, const ChipType& type, std::uint8_t address,
                                       std::string_view name);
KALO_EXPORT std::uint32_t readRegister(kalo::I2cBus& bus, const ChipType& type,
                                       std::uint8_t address, std::string_view name);

/// Throws kalo::Error unless the type takes `change`: a name it declares, a register that may
/// be written, a value within the declared range (CHIP_VALUE_OUT_OF_RANGE, or a field's own
/// refusal number). Touches no bus: front ends call it before they open one.
KALO_EXPORT void checkChange(const ChipType& type, const Change& change);

/// Checks the change (checkChange), then makes it through the type's driver.
KALO_EXPORT Changed changeChip(ChipBus& bus, const ChipType& type, std::uint8_t address,
                               const Change& change);
KALO_EXPORT Changed changeChip(kalo::I2cBus& bus, const ChipType& type, std::uint8_t address,
                               const Change& change);

/// The limit named `name` of the type, or nullptr; the same for measurements, commands and
/// settings.
KALO_EXPORT const Limit* findLimit(const ChipType& type, std::string_view name) noexcept;
KALO_EXPORT const Measurement* findMeasurement(const ChipType& type,
                                               std::string_view name) noexcept;
KALO_EXPORT const Command* findCommand(const ChipType& type, std::string_view name) noexcept;
KALO_EXPORT const Setting* findSetting(const ChipType& type, std::string_view name) noexcept;

/// "2027-01-03T12:00:00Z": a moment of a timestamp measurement (Unix seconds, UTC) in ISO 8601,
/// to the second (fractions are dropped), as front ends show it; "(no date)" outside the years
/// 0001..9999 and for NaN.
KALO_EXPORT std::string timestampText(double unixSeconds);

/// Whether a reading of the type is worth taking on a schedule: it measures something or has
/// pins (a memory alone is read when asked).
KALO_EXPORT bool readOnSchedule(const ChipType& type) noexcept;

}  // namespace kalo::chips

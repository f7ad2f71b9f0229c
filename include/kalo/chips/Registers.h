#pragma once
// Registers and fields declared as data: what generic front ends (the tool, the web panel,
// Python, the C ABI) walk to show a chip and to check a value before it reaches the chip, instead
// of naming chips themselves. Each chip's table lives beside its driver (Ds1631::registers() and
// so on); the catalog (Catalog.h) lists the chip types.
#include <cstdint>
#include <span>
#include <string_view>

#include "kalo/Error.h"
#include "kalo/Export.h"

namespace kalo::chips {

/// One allowed value of a field with a name for it ("9 bits", "continuous").
struct FieldValue {
    std::uint32_t value;
    std::string_view name;
};

/// A bit field of a register: `width` bits from bit `shift`.
struct Field {
    std::string_view name;  ///< short and stable, for JSON and Python ("resolution", "one_shot")
    std::uint8_t shift;
    std::uint8_t width;
    bool writable;
    /// The values allowed; empty means every value of the width.
    std::span<const FieldValue> values;
    std::string_view description;
    /// The kalo::Error number a value the field does not allow raises: the legacy classes' own
    /// (ILLEGAL_CONVERSION_RESOLUTION, ILLEGAL_GAIN, ...) where they refuse the same values,
    /// otherwise CHIP_VALUE_OUT_OF_RANGE.
    std::int32_t refusal = CHIP_VALUE_OUT_OF_RANGE;

    std::uint32_t mask() const noexcept { return ((1u << width) - 1u) << shift; }
    std::uint32_t of(std::uint32_t registerValue) const noexcept {
        return (registerValue & mask()) >> shift;
    }
    std::uint32_t with(std::uint32_t registerValue, std::uint32_t value) const noexcept {
        return (registerValue & ~mask()) | ((value << shift) & mask());
    }
};

/// How a register's value reads as a quantity.
enum class Encoding {
    Fields,       ///< bits and fields (a configuration)
    Byte,         ///< a plain byte or word (a port, an EEPROM cell)
    Temperature,  ///< two bytes, two's complement in 1/256 °C
    SignedCode,   ///< a converter's two's complement output code
};

/// A register, or a command byte that reads or writes one.
struct Register {
    std::string_view name;  ///< "configuration", "th", "temperature", "gp0"
    std::uint8_t command;   ///< the pointer or command byte before it (chips without: 0)
    std::uint8_t size;      ///< bytes, 1 or 2 (most significant first)
    bool writable;
    Encoding encoding;
    std::span<const Field> fields;  ///< Encoding::Fields only
    std::string_view description;
    /// A write goes to the chip's non-volatile memory (EEPROM), which each write wears.
    bool wears = false;
    /// Where a change of one bit starts from: the register that holds what was last written
    /// behind this one (the output latch behind a port's pins); empty: this register itself.
    std::string_view latch = {};
};

/// The field named `name` of `reg`, or nullptr.
KALO_EXPORT const Field* findField(const Register& reg, std::string_view name) noexcept;

/// Throws kalo::Error unless `value` fits the field's width, is one of its values (where it lists
/// them) and the field is writable: the field's `refusal` number for a value it does not allow,
/// CHIP_VALUE_OUT_OF_RANGE for a read-only field. The one check every front end uses.
KALO_EXPORT void checkFieldValue(const Field& field, std::uint32_t value);

/// The name of `value` in the field's list ("12 bits"), or an empty view.
KALO_EXPORT std::string_view fieldValueName(const Field& field, std::uint32_t value) noexcept;

/// The names of the encodings, as the tables are described in JSON and to Python: "fields",
/// "byte", "temperature", "signed_code".
KALO_EXPORT std::string_view encodingName(Encoding encoding) noexcept;

/// The register named `name` (case-insensitive) in `registers`, or nullptr.
KALO_EXPORT const Register* findRegister(std::span<const Register> registers,
                                         std::string_view name) noexcept;

}  // namespace kalo::chips

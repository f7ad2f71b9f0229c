#pragma once

// The arithmetic of the thermometers' two-byte temperature registers: the chip layer's
// (kalo/chips/Temperature.h) and the legacy record's, written once. Pure functions: the result
// depends on the arguments alone (and, for the texts, on the calling thread's C locale).

#include <cstdint>
#include <string>
#include <string_view>

#include "kalo/modGlobalConstants.h"

namespace kalo::detail {

/// The temperature of a register: its upper twelve bits, a two's-complement count of 1/16 degC
/// (so a negative value rounds down to the sixteenth below, and zero is never -0.0).
double decodeTemperature(std::uint16_t raw) noexcept;

/// The register for `celsius` at 1/256 degC, rounded half to even; `celsius` must lie in
/// -55..+125 (the callers clamp or refuse).
std::uint16_t encodeCelsius(double celsius) noexcept;

/// Fills degC, degF and both texts from the two raw bytes; the raw bytes are left as they are.
/// The upper twelve bits of MSB:LSB are a two's-complement count of 1/16 degC.
void decodeTemperatureRegisters(Temperature_structure& udtTemperature);

/// The record of a register read from a chip: its two bytes, decoded.
Temperature_structure temperatureRecord(std::uint16_t raw);

/// The register of two bytes, most significant first.
constexpr std::uint16_t registerOf(std::uint8_t msb, std::uint8_t lsb) noexcept {
    return static_cast<std::uint16_t>(msb << 8 | lsb);
}

/// Encodes a temperature into register bytes at 1/256 degC: Fahrenheit is converted first, the
/// result is clamped to -55..+125 degC and rounded half to even. A temperature that is not a
/// number raises RUNTIME_NOT_A_NUMBER, and neither byte is written.
void encodeTemperature(double dblTemperature, bool blnTemperatureIsInCelsius,
                       std::uint8_t& bytTemperatureRegister_MSB,
                       std::uint8_t& bytTemperatureRegister_LSB);

/// `value` in the format "##0.0###": rounded to four decimals, trailing zeros dropped down to one
/// decimal, a minus sign for negative values only, no grouping, no exponent, and
/// `decimalSeparator` between the integer part and the decimals.
std::string formatTemperature(double value, std::string_view decimalSeparator);

/// The same with the decimal separator of the calling thread's C locale (localeconv()).
std::string formatTemperature(double value);

}  // namespace kalo::detail

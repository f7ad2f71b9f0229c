#pragma once
// Temperature registers of the DS1631 and DS1775 as pure functions: two's complement in 1/256 °C,
// most significant byte first, with the library's rounding and range checks.
#include <chrono>
#include <cstdint>

#include "kalo/Export.h"

namespace kalo::chips {

/// Conversion resolution of the thermometers, in bits.
enum class Resolution : std::uint8_t { Bits9 = 9, Bits10 = 10, Bits11 = 11, Bits12 = 12 };

/// The range the thermometers measure and take thresholds in, in °C: what the drivers declare
/// (Capabilities.h) and the conversions below check.
inline constexpr double kLowestCelsius = -55.0;
inline constexpr double kHighestCelsius = 125.0;

/// °C of a temperature register (0x1910 → 25.0625).
KALO_EXPORT double celsiusFromRegister(std::uint16_t raw) noexcept;
/// The register for `celsius`, rounded as the library rounds; throws kalo::Error outside the
/// chips' range.
KALO_EXPORT std::uint16_t registerFromCelsius(double celsius);
KALO_EXPORT double fahrenheitFromCelsius(double celsius) noexcept;
KALO_EXPORT double celsiusFromFahrenheit(double fahrenheit) noexcept;

}  // namespace kalo::chips

#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kalo::sim::detail {

/// The mask of the significant bits of a 16-bit temperature register at a resolution of 9..12 bits.
inline std::uint16_t resolutionMask(int bits) {
    return static_cast<std::uint16_t>((0xFFFFu << (16 - bits)) & 0xFFFFu);
}

/// A temperature as the chip's converter gives it: clamped to -55..+125 degC, two's complement in
/// 1/256 degC, rounded down to the resolution.
inline std::uint16_t temperatureToRegister(double degreesCelsius, int bits) {
    const double clamped = std::clamp(degreesCelsius, -55.0, 125.0);
    const auto sixteenths = static_cast<std::int32_t>(std::floor(clamped * 16.0));
    const auto raw =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(sixteenths * 16) & 0xFFFFu);
    return static_cast<std::uint16_t>(raw & resolutionMask(bits));
}

inline std::int16_t asSigned(std::uint16_t value) {
    return static_cast<std::int16_t>(value);
}

inline std::uint8_t msb(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}
inline std::uint8_t lsb(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFFu);
}

}  // namespace kalo::sim::detail

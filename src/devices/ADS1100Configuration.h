#pragma once

// The arithmetic of the ADS1100's configuration byte and result, apart from any bus traffic.
//
//   bit 7     ST/BSY   write 1: start a conversion; reads 1 while converting
//   bits 6..5 reserved always written 0
//   bit 4     SC       0 continuous, 1 single conversions
//   bits 3..2 DR       3 minus the ADS1100_SAMPLING_RATE value (0x0C = 8 SPS, 0x00 = 128 SPS)
//   bits 1..0 PGA      the ADS1100_GAIN value

#include <cstdint>

#include "kalo/modGlobalConstants.h"

namespace kalo::detail::ads1100 {

constexpr std::uint8_t kStartOrBusy = 0x80;
constexpr std::uint8_t kReservedBits = 0x60;
constexpr std::uint8_t kSingleConversion = 0x10;
constexpr std::uint8_t kDataRateField = 0x0C;
constexpr std::uint8_t kGainField = 0x03;

constexpr bool isGain(std::int32_t gain) {
    return gain >= GAIN_IS_1 && gain <= GAIN_IS_8;
}

constexpr bool isSamplingRate(std::int32_t rate) {
    return rate >= SAMPLES_PER_SECOND_IS_8 && rate <= SAMPLES_PER_SECOND_IS_128;
}

/// The byte that goes to the chip for a configuration value: bits 6 and 5 cleared, the rest
/// (bit 7 included) as given.
constexpr std::uint8_t configurationToWrite(std::uint8_t value) {
    return static_cast<std::uint8_t>(value & ~kReservedBits);
}

/// `configuration` with its gain field replaced; `gain` must satisfy isGain().
constexpr std::uint8_t withGain(std::uint8_t configuration, ADS1100_GAIN gain) {
    return static_cast<std::uint8_t>((configuration & ~kGainField) | (gain & kGainField));
}

/// `configuration` with its data-rate field replaced; `rate` must satisfy isSamplingRate().
constexpr std::uint8_t withSamplingRate(std::uint8_t configuration, ADS1100_SAMPLING_RATE rate) {
    return static_cast<std::uint8_t>((configuration & ~kDataRateField) |
                                     (((3 - rate) << 2) & kDataRateField));
}

constexpr std::uint8_t withBitsSet(std::uint8_t configuration, std::uint8_t bits) {
    return static_cast<std::uint8_t>(configuration | bits);
}

constexpr std::uint8_t withBitsCleared(std::uint8_t configuration, std::uint8_t bits) {
    return static_cast<std::uint8_t>(configuration & ~bits);
}

constexpr bool conversionIsInProgress(std::uint8_t configuration) {
    return (configuration & kStartOrBusy) != 0;
}

constexpr bool modeIsContinuousConversion(std::uint8_t configuration) {
    return (configuration & kSingleConversion) == 0;
}

/// The result bytes as one unsigned number, 0..65535: the pair 0xFF, 0xFF is 65535, not -1.
constexpr std::int32_t outputResult(std::uint8_t msb, std::uint8_t lsb) {
    return static_cast<std::int32_t>(msb) * 256 + static_cast<std::int32_t>(lsb);
}

}  // namespace kalo::detail::ads1100

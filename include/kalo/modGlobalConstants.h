#pragma once

// The library's public enumerations and records.

#include <cstdint>

#include "kalo/Export.h"

namespace kalo {

/// A slave's answer to a byte sent to it, as the bridge reports it. The bridge's code byte is
/// passed on unchanged: any value other than 0 and 1 arrives as that number.
enum ACK_NACK_CODE : std::int32_t {
    ACK = 0,   ///< the slave acknowledged the byte
    NACK = 1,  ///< the slave did not acknowledge the byte
};

/// "ACK" or "NACK"; an empty text for any other code.
KALO_EXPORT const char* toString(ACK_NACK_CODE code) noexcept;

}  // namespace kalo

namespace kalo {

/// Gain of the ADS1100's programmable amplifier; the value is the configuration's bits 1..0.
enum ADS1100_GAIN : std::int32_t {
    GAIN_IS_1 = 0,
    GAIN_IS_2 = 1,
    GAIN_IS_4 = 2,
    GAIN_IS_8 = 3,
};

/// Conversion rate of the ADS1100. The configuration's bits 3..2 hold 3 minus the value, so the
/// slowest rate (and finest resolution, 16 bits) has both bits set.
enum ADS1100_SAMPLING_RATE : std::int32_t {
    SAMPLES_PER_SECOND_IS_8 = 0,
    SAMPLES_PER_SECOND_IS_16 = 1,
    SAMPLES_PER_SECOND_IS_32 = 2,
    SAMPLES_PER_SECOND_IS_128 = 3,
};

/// The three bytes one read of the ADS1100 returns, in the order the chip sends them.
struct ADS1100_REGISTERS {
    std::uint8_t bytADS1100_Output_MSB = 0;     ///< high byte of the conversion result
    std::uint8_t bytADS1100_Output_LSB = 0;     ///< low byte of the conversion result
    std::uint8_t bytADS1100_Configuration = 0;  ///< the configuration register
};

}  // namespace kalo

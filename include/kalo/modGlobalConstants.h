#pragma once

// The library's public enumerations and records.

#include <cstdint>
#include <string>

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

// ---- Temperatures (the DS1631 and DS1775 thermometers) ----

/// One temperature: the two register bytes as the chip sent them and what they mean. The two
/// raw bytes are the input; TemperatureRegistersToStructureConversion() fills the other four.
/// The register holds a 16-bit two's-complement value in 1/256 degC, most significant byte
/// first; it is decoded at 1/16 degC (the four low bits of the LSB are ignored).
struct Temperature_structure {
    std::uint8_t bytRawTemperatureSensorRegister_MSB = 0;
    std::uint8_t bytRawTemperatureSensorRegister_LSB = 0;
    double dblTemperature_degC = 0.0;
    double dblTemperature_degF = 0.0;
    std::string strTemperature_degC;  ///< format "##0.0###", the C locale's decimal separator
    std::string strTemperature_degF;  ///< format "##0.0###", the C locale's decimal separator
};

/// The DS1775's conversion resolution; the value is the configuration field (bits 6..5).
enum CONVERSION_RESOLUTION : std::int32_t {
    NINE_BITS = 0,
    TEN_BITS = 1,
    ELEVEN_BITS = 2,
    TWELVE_BITS = 3,
};

/// The DS1775's fault-tolerance count: consecutive out-of-limit conversions before the
/// thermostat output trips. The names are the counts; 3, 5 and other values are not members.
enum FAULT_TOLERANCE_COUNT : std::int32_t {
    ONE = 1,
    TWO = 2,
    FOUR = 4,
    SIX = 6,
};

// ---- end of temperatures ----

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

#pragma once

// What the thermometers declare alike: two-byte temperature registers, a temperature over the
// range their converters give, and limits in the same unit that a user sets in half degrees;
// and the register map of the LM75 family (the DS1775 and the PCT2075 among them). Each chip's
// file still lists its own registers, measurement and limits (with its names and resolution).

#include <cstdint>
#include <string_view>

#include "kalo/chips/Capabilities.h"
#include "kalo/chips/Registers.h"
#include "kalo/chips/Temperature.h"

namespace kalo::chips::detail {

/// The temperature, read from the register "temperature", in steps of `resolution` degC.
constexpr Measurement temperatureMeasurement(double resolution) {
    return {"temperature",  "Temperature",   "temperature", kCelsius,
            kLowestCelsius, kHighestCelsius, resolution,    "temperature"};
}

/// A temperature limit held in the register of the same name, offered in half degrees.
constexpr Limit temperatureLimit(std::string_view name, std::string_view title) {
    return {name, title, "temperature", name, 0.5};
}

/// A two-byte register holding a temperature (Encoding::Temperature).
constexpr Register temperatureRegister(std::string_view name, std::uint8_t command, bool writable,
                                       std::string_view description) {
    return {name, command, 2, writable, Encoding::Temperature, {}, description};
}

/// The LM75 family's register pointers, the first byte after the write address: the read-only
/// temperature, the configuration byte, and the two limits of the thermostat output.
namespace lm75 {
constexpr std::uint8_t kTemperature = 0x00;
constexpr std::uint8_t kConfiguration = 0x01;
constexpr std::uint8_t kTHyst = 0x02;
constexpr std::uint8_t kTOs = 0x03;

/// One of the four registers, read through a driver of the family; the configuration for any
/// other pointer.
template <class Driver>
std::uint32_t readRegister(Driver& chip, std::uint8_t pointer) {
    switch (pointer) {
        case kTemperature:
            return chip.temperatureRegister();
        case kTHyst:
            return chip.tHystRegister();
        case kTOs:
            return chip.tOsRegister();
        default:
            return chip.configurationByte();
    }
}
}  // namespace lm75

}  // namespace kalo::chips::detail

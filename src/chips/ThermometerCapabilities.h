#pragma once

// The capabilities the thermometers declare alike: a temperature in a two-byte register over
// the range their converters give, and limits in the same unit that a user sets in half degrees.
// Each chip's file still lists its own measurement and limits (with its names and resolution).

#include "kalo/chips/Capabilities.h"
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

}  // namespace kalo::chips::detail

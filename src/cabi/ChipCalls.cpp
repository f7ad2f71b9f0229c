// The C interface's calls for the six chips, over the chip layer (kalo/chips/). Each call makes
// the chip's driver on the bridge for its one operation: a driver holds nothing but the bus and
// the address, and the bridge's lock makes every operation atomic on the bus.

#include "cabi/CCall.h"
#include "kalo/chips/Ads1100.h"
#include "kalo/chips/Ds1631.h"
#include "kalo/chips/Ds1775.h"
#include "kalo/chips/Eeprom24xx00.h"
#include "kalo/chips/Mcp23016.h"
#include "kalo/chips/Pcf8574a.h"
#include "kalo/chips/Temperature.h"
#include "kalo/kalo_c.h"

#include <tuple>
#include <utility>

using namespace kalo;
using kalo::cabi::required;

namespace {

/// Runs `body` with the chip `Chip` at `address` on the handle's bridge.
template <class Chip, class Body>
std::int32_t onChip(kalo_bridge* handle, std::uint8_t address, const char* source,
                    Body&& body) noexcept {
    // The handle is resolved first, so a closed one is reported before the body looks at its
    // pointers. `bridge` is declared before `chip` and so destroyed after it, which keeps the
    // driver's bus valid for its whole life.
    return cabi::cCall(source, [&] {
        auto bridge = cabi::bridgeOf(handle, source);
        Chip chip(bridge->bridge, address);
        body(chip);
    });
}

// The cast lets through a number the enum does not name, so the check has to happen in the driver.
chips::Resolution resolutionOf(std::uint8_t bits) {
    // The chip refuses a resolution it does not have (ILLEGAL_CONVERSION_RESOLUTION).
    return static_cast<chips::Resolution>(bits);
}

// What the two thermometers share: a resolution, and a pair of thresholds.
template <class Thermometer>
std::int32_t getResolution(kalo_bridge* bridge, std::uint8_t address, const char* source,
                           std::uint8_t* bits) noexcept {
    // The enum's numeric value is the number of bits, the same form setResolution() takes, so a
    // value read here can be written back unchanged.
    return onChip<Thermometer>(bridge, address, source, [&](Thermometer& chip) {
        required(bits, source, "The place for the resolution") =
            static_cast<std::uint8_t>(chip.resolution());
    });
}

// Passes the bits to the driver's setter; a refused value returns as the call's error number.
template <class Thermometer>
std::int32_t setResolution(kalo_bridge* bridge, std::uint8_t address, const char* source,
                           std::uint8_t bits) noexcept {
    return onChip<Thermometer>(bridge, address, source,
                               [&](Thermometer& chip) { chip.resolution(resolutionOf(bits)); });
}

/// `read` gives the chip's upper and lower threshold, in that order.
template <class Thermometer, class Read>
std::int32_t getThresholds(kalo_bridge* bridge, std::uint8_t address, const char* source,
                           double* upper, const char* upperName, double* lower,
                           const char* lowerName, Read read) noexcept {
    // Both places are checked before the chip is asked, and each carries its own name so that the
    // error says which one is missing.
    return onChip<Thermometer>(bridge, address, source, [&](Thermometer& chip) {
        required(upper, source, upperName);
        required(lower, source, lowerName);
        // read() finishes both readings before the assignment starts, so a failed second reading
        // leaves both of the caller's values as they were. The order in the pair decides which
        // value goes where, not the order of the two bus reads.
        std::tie(*upper, *lower) = read(chip);
    });
}

}  // namespace

extern "C" {

// Uses the driver's measure(), so the caller need not call kalo_ds1631_start() first.
int32_t KALO_CALL kalo_ds1631_temperature(kalo_bridge* bridge, uint8_t address, double* celsius) {
    static constexpr const char* source = "kalo_ds1631_temperature";
    return onChip<chips::Ds1631>(bridge, address, source, [&](chips::Ds1631& chip) {
        // Bound before measuring, so a null pointer is refused without a measurement; in a single
        // assignment the right side would run first.
        double& into = required(celsius, source, "The place for the temperature");
        into = chip.measure();
    });
}

// Start and stop are separate calls on drivers that do not outlive them, so whether the chip is
// converting is known to the chip alone.
int32_t KALO_CALL kalo_ds1631_start(kalo_bridge* bridge, uint8_t address) {
    return onChip<chips::Ds1631>(bridge, address, "kalo_ds1631_start",
                                 [](chips::Ds1631& chip) { chip.start(); });
}

int32_t KALO_CALL kalo_ds1631_stop(kalo_bridge* bridge, uint8_t address) {
    return onChip<chips::Ds1631>(bridge, address, "kalo_ds1631_stop",
                                 [](chips::Ds1631& chip) { chip.stop(); });
}

// TH goes with `high` and TL with `low`; the lambda's pair must keep that order, as both are
// doubles and a swap would compile.
int32_t KALO_CALL kalo_ds1631_get_thresholds(kalo_bridge* bridge, uint8_t address, double* high,
                                             double* low) {
    return getThresholds<chips::Ds1631>(
        bridge, address, "kalo_ds1631_get_thresholds", high, "The place for TH", low,
        "The place for TL", [](chips::Ds1631& chip) { return std::pair(chip.th(), chip.tl()); });
}

// Takes degrees Celsius and converts them to register values here, where the getter leaves the
// conversion to the driver.
int32_t KALO_CALL kalo_ds1631_set_thresholds(kalo_bridge* bridge, uint8_t address, double high,
                                             double low) {
    return onChip<chips::Ds1631>(bridge, address, "kalo_ds1631_set_thresholds",
                                 [&](chips::Ds1631& chip) {
                                     // Both checked before either is written.
                                     const auto th = chips::registerFromCelsius(high);
                                     // If `low` is refused here, TH still holds its old value.
                                     const auto tl = chips::registerFromCelsius(low);
                                     // Two separate writes: when the second fails, the new TH
                                     // stays in the chip beside the old TL.
                                     chip.thRegister(th);
                                     chip.tlRegister(tl);
                                 });
}

// The same template serves the DS1775; the chip type and the source name are what differ.
int32_t KALO_CALL kalo_ds1631_get_resolution(kalo_bridge* bridge, uint8_t address, uint8_t* bits) {
    return getResolution<chips::Ds1631>(bridge, address, "kalo_ds1631_get_resolution", bits);
}

int32_t KALO_CALL kalo_ds1631_set_resolution(kalo_bridge* bridge, uint8_t address, uint8_t bits) {
    return setResolution<chips::Ds1631>(bridge, address, "kalo_ds1631_set_resolution", bits);
}

// Reads temperature() where the DS1631's call uses measure(): the DS1775 converts continuously by
// default, so it has no start and stop calls here.
int32_t KALO_CALL kalo_ds1775_temperature(kalo_bridge* bridge, uint8_t address, double* celsius) {
    static constexpr const char* source = "kalo_ds1775_temperature";
    return onChip<chips::Ds1775>(bridge, address, source, [&](chips::Ds1775& chip) {
        required(celsius, source, "The place for the temperature") = chip.temperature();
    });
}

// TOS is the upper threshold and THYST the lower one, at which the thermostat output is released
// again. The pair in the lambda has to follow the order of the two places.
int32_t KALO_CALL kalo_ds1775_get_thresholds(kalo_bridge* bridge, uint8_t address,
                                             double* overTemperature, double* hysteresis) {
    return getThresholds<chips::Ds1775>(
        bridge, address, "kalo_ds1775_get_thresholds", overTemperature, "The place for TOS",
        hysteresis, "The place for THYST",
        [](chips::Ds1775& chip) { return std::pair(chip.tOs(), chip.tHyst()); });
}

// Works like the DS1631's setter, with TOS written before THYST.
int32_t KALO_CALL kalo_ds1775_set_thresholds(kalo_bridge* bridge, uint8_t address,
                                             double overTemperature, double hysteresis) {
    return onChip<chips::Ds1775>(bridge, address, "kalo_ds1775_set_thresholds",
                                 [&](chips::Ds1775& chip) {
                                     // Both checked before either is written.
                                     const auto tOs = chips::registerFromCelsius(overTemperature);
                                     // A refused hysteresis stops the call while both registers
                                     // are still as they were.
                                     const auto tHyst = chips::registerFromCelsius(hysteresis);
                                     // TOS alone is changed if the write after it fails; calling
                                     // again with the same values sets both.
                                     chip.tOsRegister(tOs);
                                     chip.tHystRegister(tHyst);
                                 });
}

int32_t KALO_CALL kalo_ds1775_get_resolution(kalo_bridge* bridge, uint8_t address, uint8_t* bits) {
    return getResolution<chips::Ds1775>(bridge, address, "kalo_ds1775_get_resolution", bits);
}

// The bits go through resolutionOf() unchecked, and the driver decides about them.
int32_t KALO_CALL kalo_ds1775_set_resolution(kalo_bridge* bridge, uint8_t address, uint8_t bits) {
    return setResolution<chips::Ds1775>(bridge, address, "kalo_ds1775_set_resolution", bits);
}

int32_t KALO_CALL kalo_ads1100_read(kalo_bridge* bridge, uint8_t address, double vdd, int16_t* code,
                                    double* volts) {
    static constexpr const char* source = "kalo_ads1100_read";
    return onChip<chips::Ads1100>(bridge, address, source, [&](chips::Ads1100& chip) {
        required(code, source, "The place for the code");
        if (volts != nullptr) chips::checkAds1100Supply(vdd);
        const chips::Ads1100Reading reading = chip.read();
        *code = reading.code;
        if (volts != nullptr)
            *volts = chips::ads1100Volts(
                reading.code, chips::Ads1100Configuration::fromByte(reading.configuration), vdd);
    });
}

// Gives the gain, the rate and the mode from a single read of the configuration, so the three
// belong together.
int32_t KALO_CALL kalo_ads1100_get_configuration(kalo_bridge* bridge, uint8_t address,
                                                 uint8_t* gain, uint8_t* samplesPerSecond,
                                                 int32_t* single) {
    static constexpr const char* source = "kalo_ads1100_get_configuration";
    return onChip<chips::Ads1100>(bridge, address, source, [&](chips::Ads1100& chip) {
        // The places are checked first: a missing one is refused before the chip is read, and the
        // others are not half filled.
        required(gain, source, "The place for the gain");
        required(samplesPerSecond, source, "The place for the rate");
        required(single, source, "The place for the mode");
        const chips::Ads1100Configuration c = chip.configuration();
        *gain = c.gain;
        *samplesPerSecond = c.samplesPerSecond;
        *single = c.singleConversion ? 1 : 0;
    });
}

// Replaces gain, rate and mode together. To change one of them, read the configuration first and
// pass the other two back.
int32_t KALO_CALL kalo_ads1100_set_configuration(kalo_bridge* bridge, uint8_t address, uint8_t gain,
                                                 uint8_t samplesPerSecond, int32_t single) {
    return onChip<chips::Ads1100>(bridge, address, "kalo_ads1100_set_configuration",
                                  [&](chips::Ads1100& chip) {
                                      chips::Ads1100Configuration c;
                                      c.busy = false;  // no conversion started by the write
                                      // Takes any nonzero value for single conversion, while the
                                      // getter gives exactly 1 or 0.
                                      c.singleConversion = single != 0;
                                      // The rate and the gain go on as the caller gave them; a
                                      // value the chip does not have is for the driver to refuse.
                                      c.samplesPerSecond = samplesPerSecond;
                                      c.gain = gain;
                                      chip.configuration(c);
                                  });
}

// Reads the pins, not the latches that kalo_mcp23016_write_outputs() sets, so a pin may differ
// from the bit last written for it.
int32_t KALO_CALL kalo_mcp23016_read_pins(kalo_bridge* bridge, uint8_t address, uint16_t* pins) {
    static constexpr const char* source = "kalo_mcp23016_read_pins";
    return onChip<chips::Mcp23016>(bridge, address, source, [&](chips::Mcp23016& chip) {
        required(pins, source, "The place for the pins") = chip.pins();
    });
}

// Sets the 16 latches at once. To change one output, the caller has to keep the value last
// written: reading the pins would mix in the levels of the inputs.
int32_t KALO_CALL kalo_mcp23016_write_outputs(kalo_bridge* bridge, uint8_t address,
                                              uint16_t latches) {
    return onChip<chips::Mcp23016>(bridge, address, "kalo_mcp23016_write_outputs",
                                   [&](chips::Mcp23016& chip) { chip.outputs(latches); });
}

// The mask has the form kalo_mcp23016_set_directions() takes, so it can be read, changed and
// written back.
int32_t KALO_CALL kalo_mcp23016_get_directions(kalo_bridge* bridge, uint8_t address,
                                               uint16_t* inputs) {
    static constexpr const char* source = "kalo_mcp23016_get_directions";
    return onChip<chips::Mcp23016>(bridge, address, source, [&](chips::Mcp23016& chip) {
        required(inputs, source, "The place for the directions") = chip.directions();
    });
}

// Replaces the whole mask: to flip bit 0 of 0xFF00, pass 0xFF01, not 0x0001, which would change
// the upper eight pins too.
int32_t KALO_CALL kalo_mcp23016_set_directions(kalo_bridge* bridge, uint8_t address,
                                               uint16_t inputs) {
    return onChip<chips::Mcp23016>(bridge, address, "kalo_mcp23016_set_directions",
                                   [&](chips::Mcp23016& chip) { chip.directions(inputs); });
}

// The PCF8574A has no direction register: a pin works as an input while its latch bit is 1. A pin
// latched 0 is driven low and reads 0 whatever is connected.
int32_t KALO_CALL kalo_pcf8574a_read_port(kalo_bridge* bridge, uint8_t address, uint8_t* levels) {
    static constexpr const char* source = "kalo_pcf8574a_read_port";
    return onChip<chips::Pcf8574a>(bridge, address, source, [&](chips::Pcf8574a& chip) {
        required(levels, source, "The place for the levels") = chip.port();
    });
}

// Writes the eight latches together, so pins used as inputs must be given as 1 in each write. With
// inputs on bits 0 to 3 and the outputs low, that is 0x0F.
int32_t KALO_CALL kalo_pcf8574a_write_port(kalo_bridge* bridge, uint8_t address, uint8_t latch) {
    return onChip<chips::Pcf8574a>(bridge, address, "kalo_pcf8574a_write_port",
                                   [&](chips::Pcf8574a& chip) { chip.port(latch); });
}

// The 24xx00 holds 16 bytes, so the cells are 0x00 to 0x0F; `cell` goes to the driver without a
// check here.
int32_t KALO_CALL kalo_eeprom_read_byte(kalo_bridge* bridge, uint8_t address, uint8_t cell,
                                        uint8_t* value) {
    static constexpr const char* source = "kalo_eeprom_read_byte";
    return onChip<chips::Eeprom24xx00>(bridge, address, source, [&](chips::Eeprom24xx00& chip) {
        required(value, source, "The place for the value") = chip.read(cell);
    });
}

// Writes one cell in one operation. Several cells take several calls, and a failure in between
// leaves the earlier ones written.
int32_t KALO_CALL kalo_eeprom_write_byte(kalo_bridge* bridge, uint8_t address, uint8_t cell,
                                         uint8_t value) {
    return onChip<chips::Eeprom24xx00>(bridge, address, "kalo_eeprom_write_byte",
                                       [&](chips::Eeprom24xx00& chip) { chip.write(cell, value); });
}

}  // extern "C"

#pragma once

// Helpers the chip commands share: addresses, bit fields, temperatures.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Tool.h"
#include "kalo/modGlobalConstants.h"

#if __has_include("kalo/clsDS1631_v100.h") || __has_include("kalo/clsDS1775_v100.h")
#define KALO_TOOL_HAVE_TEMPERATURES 1
#include "kalo/modGlobalConstants.h"
#endif

namespace kalo::tool {

/// "0b1000_1100"
std::string bitsText(std::uint8_t value);

/// Adds --address to a chip command; `text` keeps what was given until the action parses it.
void addAddressOption(CLI::App& command, std::string& text, std::uint8_t defaultAddress,
                      std::uint8_t first, std::uint8_t last);

/// A chip driver on the open port, at the --address the command line gave (checked against the
/// chip's range), with the address recorded in the JSON result.
template <class Driver, std::uint8_t First, std::uint8_t Last>
class AddressedChip {
  public:
    AddressedChip(Context& context, const std::string& addressText, const char* chipName) {
        auto address = parseAddress(addressText, First, Last, "--address");
        context.session.open();
        driver.DeviceAddress(address);
        context.target = {chipName, address};
        context.out.result()["address"] = hexByte(address);
    }
    Driver driver;
};

/// "ACK", "NACK", or "ack code 0x.." for any other code the bridge passes on.
std::string ackText(std::uint8_t code);

/// A subcommand whose action is set by `run` when it is chosen.
CLI::App* addAction(CLI::App& parent, Action& action, const std::string& name,
                    const std::string& help, std::function<void(Context&)> run);

/// The value of bit `bit` as 0 or 1.
inline int bitOf(std::uint8_t value, int bit) {
    return (value >> bit) & 1;
}
inline std::uint8_t withBit(std::uint8_t value, int bit, bool on) {
    return static_cast<std::uint8_t>(on ? value | (1u << bit) : value & ~(1u << bit));
}

#if KALO_TOOL_HAVE_TEMPERATURES
/// "25.0625 °C  (77.1125 °F, register 0x1910)"
std::string temperatureText(const Temperature_structure& t);
json temperatureJson(const Temperature_structure& t);
/// A temperature from the command line: "28", "28C" or "82.4F" (Celsius unless marked F), within
/// what the thermometers' registers hold, -55..+125 degC.
struct TemperatureInput {
    double value;
    bool celsius;
};
TemperatureInput parseTemperature(const std::string& text, const std::string& what);
/// True for the DS1631's power-up temperature register, 0xC400 (-60 degC): outside the range
/// the chip converts, so it has converted nothing since power-up.
bool isPowerUpTemperature(const Temperature_structure& t);
/// Resolution in bits (9..12) to the two-bit field value 0..3.
int parseResolution(const std::string& text);
#endif

}  // namespace kalo::tool

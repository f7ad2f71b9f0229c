#pragma once

// The chips the panel knows, read and changed with I2C transactions on the bridge (the register
// layouts of the DS1631, DS1775, ADS1100, MCP23016, PCF8574A and 24xx00). Each function is one
// step the page asks for; the values come back as JSON for the page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/I2cBus.h"

namespace kalo::web {

using nlohmann::json;

enum class ChipKind { Ds1631, Ds1775, Ads1100, Mcp23016, Pcf8574a, Eeprom24xx00 };

std::string chipName(ChipKind kind);  // "DS1631"
std::optional<ChipKind> chipKindFromName(const std::string& name);

/// The chips that may answer at `address` ("DS1631", "DS1775", "ADS1100" at 0x48..0x4F ...).
std::vector<ChipKind> chipsAt(std::uint8_t address);
/// The chip a panel shows at first at an answering address: the `kalo` tool's default
/// addresses (DS1631 0x48, DS1775 0x49, ADS1100 0x4A), else the first that may be there.
std::optional<ChipKind> defaultChipAt(std::uint8_t address);

/// Settings of a panel that are not on the chip.
struct PanelSettings {
    double vref = 5.0;  ///< ADS1100: the reference (VDD) in volts
};

/// Everything the panel shows of the chip, read now. Throws kalo::Error, std::invalid_argument.
json readChip(ChipKind kind, kalo::I2cBus& bus, std::uint8_t address,
              const PanelSettings& settings);

/// Carries out one change the page asked for ({"action": ..., ...}); returns what it did.
/// Throws kalo::Error, std::invalid_argument for a request that makes no sense.
json changeChip(ChipKind kind, kalo::I2cBus& bus, std::uint8_t address, const json& request);

/// Whether the chip is read by a poll loop (the thermometers, the converter, the expanders) or
/// on request only (the EEPROM).
bool polled(ChipKind kind);

/// Register value in 1/256 degC, two's complement, to degrees and back (1/16 degC steps,
/// clamped to the chips' -55..+125 degC).
double registerToCelsius(std::uint16_t value);
std::uint16_t celsiusToRegister(double degrees);

}  // namespace kalo::web

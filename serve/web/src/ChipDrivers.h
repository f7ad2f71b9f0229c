#pragma once

// The panel's calls into the chip layer: for each chip type of the catalog, what the page shows of
// a reading and the changes it asks for, each through the type's driver (its sequences, its
// checks).
// What a register holds and how its fields read comes from the chip layer's tables, which the page
// gets as JSON (registersJson) and draws the panel from.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/I2cBus.h"
#include "kalo/chips/Catalog.h"
#include "kalo_poll/Reading.h"

namespace kalo::web {

using nlohmann::json;

/// Settings of a panel that are not on the chip.
struct PanelSettings {
    double vref = 5.0;  ///< ADS1100: the reference (VDD) in volts
};

/// "DS1631" for the chip type ds1631: the first word of its title.
std::string chipLabel(const kalo::chips::ChipType& type);

/// The chip types that may answer at `address`, in the catalog's order.
std::vector<const kalo::chips::ChipType*> chipsAt(std::uint8_t address);
/// The chip a panel shows at first at an answering address: the `kalo` tool's bench (DS1631
/// 0x48, DS1775 0x49, ADS1100 0x4A), else the first that may be there.
const kalo::chips::ChipType* defaultChipAt(std::uint8_t address);

/// Whether the chip is read by a poll loop (the thermometers, the converter, the expanders) or
/// on request only (the EEPROM).
bool polled(const kalo::chips::ChipType& type);

/// The chip's register table, as the page draws it: name, command, size, writable, encoding,
/// fields (name, shift, width, writable, values, description), description.
json registersJson(std::span<const kalo::chips::Register> registers);
/// The commands a panel offers besides its registers ({"name": "start", "label": ...}).
json actionsJson(const kalo::chips::ChipType& type);

/// Everything the panel shows of a reading (kalo_poll, which reads every chip for every front
/// end): {"registers": {name: {"raw", and "celsius", "code" or "fields" as its encoding reads}},
/// and what the type adds (the ADS1100's code, its volts for the panel's reference, gain and rate;
/// the PCF8574A's pins; whether a DS1631 was started), or the EEPROM's {"bytes"}. For a reading
/// that succeeded.
json readingJson(const kalo::chips::ChipType& type, const kalo::poll::Reading& reading,
                 const PanelSettings& settings);

/// Carries out one change the page asked for; returns what it did. Throws kalo::Error (among
/// them the chip layer's refusal of a value), std::invalid_argument for a request that makes no
/// sense.
///   {"action": "write", "register": NAME, "value": V}   °C for a temperature, else a number
///   {"action": "configure", "register": NAME, "fields": {FIELD: VALUE, ...}}
///   {"action": "bit", "register": NAME, "bit": 0..7, "value": 0|1}
///   {"action": "write", "bytes": [{"offset", "value"}, ...]}   the EEPROM
///   {"action": ACTION}                                       one of actionsJson()
json changeChip(const kalo::chips::ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                const json& request);

}  // namespace kalo::web

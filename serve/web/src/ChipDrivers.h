#pragma once

// The panel's calls into the chip layer, which reads and changes every chip one way
// (kalo/chips/Chip.h) and says what each chip type measures and takes (ChipJson.h): the page
// draws a chip's panel from its type's description, shows its readings and sends its changes in
// the chip layer's JSON. Nothing here knows a chip by name.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/I2cBus.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo_poll/Reading.h"

namespace kalo::web {

using nlohmann::json;

/// Settings of a panel's chip that are not on the chip (a converter's supply), by name.
using PanelSettings = kalo::chips::SettingValues;

/// "DS1631" for the chip type ds1631 (kalo::chips::chipLabel()).
inline std::string labelOf(const kalo::chips::ChipType& type) {
    return std::string(kalo::chips::chipLabel(type));
}

/// The chip types that may answer at `address`, in the catalog's order.
std::vector<const kalo::chips::ChipType*> chipsAt(std::uint8_t address);
/// The chip a panel shows at first at an answering address: the bench's chip there (the
/// program's bench, WebPanelOptions::bench), else the first type that may be there.
const kalo::chips::ChipType* defaultChipAt(std::uint8_t address,
                                           const std::vector<kalo::poll::PolledChip>& bench);

/// The chip type as the chip layer describes it (kalo/chips/ChipJson.h).
json typeJson(const kalo::chips::ChipType& type);

/// What the panel shows of a reading that succeeded: the chip layer's JSON of it, its values
/// for the panel's settings.
json readingJson(const kalo::chips::ChipType& type, const kalo::poll::Reading& reading,
                 const PanelSettings& settings);

/// The panel's settings changed by `changes` ({NAME: value}), each checked against the type's
/// range. Throws std::invalid_argument.
PanelSettings withSettings(const kalo::chips::ChipType& type, PanelSettings settings,
                           const json& changes);

/// Carries out the change the page asked for, as the chip layer's changes (ChipJson.h), each
/// checked before the first is made; returns what each wrote ({"changed": [...], "written": N}).
/// Throws kalo::Error for the bus's failures, std::invalid_argument for a change the chip does
/// not take.
///   {"action": "write", "register": NAME, "value": V}   a limit's register takes V in its unit
///   {"action": "write", "bytes": [{"offset", "value"}, ...]}   memory
///   {"action": "configure", "register": NAME, "fields": {FIELD: VALUE, ...}}
///   {"action": "bit", "register": NAME, "bit": B, "value": 0|1}
///   {"action": "pin", "pin": P, "value": 0|1}, {"action": "port", "value": V}
///   {"action": COMMAND}                                  one of the type's commands
/// A chip with one writable register needs no "register"; values are JSON numbers or text as
/// typed.
json changeChip(const kalo::chips::ChipType& type, kalo::I2cBus& bus, std::uint8_t address,
                const json& request);

}  // namespace kalo::web

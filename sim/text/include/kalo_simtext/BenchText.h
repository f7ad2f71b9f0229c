#pragma once

// A simulated bench as people write it on a command line or in a script:
//   a chip              TYPE@ADDR            ds1631@0x48, bme280@0x70/1/0x76
//   where it sits       ADDR                 0x48, or MUX/CHANNEL/ADDR behind a multiplexer
//   what it senses      ADDR:QUANTITY=VALUE  0x48:temperature=30, 0x68:time=2027-01-03T12:00:00
// Nothing here knows a chip type: types come from makeChip(), quantities, units and ranges from
// each model's sensed().

#include <string>
#include <string_view>
#include <vector>

#include "kalo_sim/ChipAddress.h"
#include "kalo_sim/ChipModel.h"
#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim::text {

/// "0x76", "118", or "0x70/1/0x76" (the multiplexer's address, its channel 0..7, the chip's
/// address): numbers as i2c-tools reads them, a leading 0 refused. Throws std::invalid_argument.
ChipAddress parseChipAddress(std::string_view text);

struct ChipSpec {
    std::string type;  ///< as makeChip() takes it
    ChipAddress where;
};
/// "TYPE@ADDR"; throws std::invalid_argument for a type makeChip() does not know (naming those
/// it knows) or a bad ADDR. Whether the chip can sit there is the bridge's to say (Builder).
ChipSpec parseChipSpec(std::string_view text);

struct SenseSpec {
    ChipAddress where;
    std::string quantity;
    std::string value;  ///< read against the chip's sensed() once it is placed (setSensed())
};
/// "ADDR:QUANTITY=VALUE"; throws std::invalid_argument.
SenseSpec parseSenseSpec(std::string_view text);

/// A value typed for `sensed`: levels as whole numbers (0x0F), a moment as ISO 8601, any other as
/// a decimal number; throws std::invalid_argument when it is none or outside the chip's range.
double parseSensedValue(const Sensed& sensed, std::string_view text);
/// As the front ends show it: "30.5 degC", "0x0F" (levels), "2027-01-03T12:00:00Z" (a moment).
std::string showSensedValue(const Sensed& sensed, double value);

/// Sets `quantity` of the chip at `where` from `value`; returns what was set, as
/// "ds1631@0x48 temperature 30.5 degC". Throws std::invalid_argument with a message for the user:
/// no chip there, a chip that senses no such thing, a value it does not take.
std::string setSensed(SimulatedBridge& bridge, const ChipAddress& where, std::string_view quantity,
                      std::string_view value);
/// The same with the value as a number (Unix seconds for a moment).
std::string setSensed(SimulatedBridge& bridge, const ChipAddress& where, std::string_view quantity,
                      double value);
/// The same from a SenseSpec.
std::string setSensed(SimulatedBridge& bridge, const SenseSpec& spec);

/// What each chip senses now, one line a quantity ("ds1631@0x48 temperature 25 degC"), the chips
/// in ChipAddress order.
std::string describeSensed(const SimulatedBridge& bridge);

/// One table of every chip type's sensed quantities (from a new model of each: its defaults),
/// with a title line: TYPE, QUANTITY, UNIT, RANGE and DEFAULT columns.
std::string quantityTable();

/// "ds1631@0x48" or "bme280@0x70/1/0x76".
std::string chipName(const ChipModel& chip, const ChipAddress& where);

}  // namespace kalo::sim::text

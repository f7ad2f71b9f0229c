#pragma once

// What the chips of kalo-sim sense from the world outside the bus (a thermometer's temperature,
// the converter's input voltage, the levels driven onto an expander's pins), set from the command
// line at start and by commands on standard input while the bridge serves.

#include <string>
#include <string_view>

#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim::program {

/// Sets `quantity` ("temperature", "voltage" or "pins") of the chip at `address` ("0x48") from
/// `value`; returns what was set, as "ds1631@0x48 temperature 30.5 degC". Throws
/// std::invalid_argument with a message for the user: no chip there, a chip that senses no such
/// thing, a value that is not a number or is outside what the chip takes.
std::string setSensedValue(SimulatedBridge& bridge, std::string_view address,
                           std::string_view quantity, std::string_view value);

/// What each chip senses, one line per chip.
std::string describeSensedValues(const SimulatedBridge& bridge);

/// Carries out one line of the control commands and returns the reply (without a newline):
///   set ADDR temperature|voltage|pins VALUE
///   show
///   hangup          the line hangs up, as an unplugged adapter
///   reconnect       plugged in again, on a new terminal (the --link follows it)
///   help
/// Throws std::invalid_argument for a line it cannot carry out.
std::string runControlCommand(SimulatedBridge& bridge, std::string_view line,
                              const std::string& link);

/// The control commands, one a line with what each does (the `help` command's reply, and part of
/// kalo-sim --help).
extern const char* const kControlCommands;

}  // namespace kalo::sim::program

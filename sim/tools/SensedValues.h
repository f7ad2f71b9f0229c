#pragma once

// What the chips of kalo-sim sense from the world outside the bus (a thermometer's temperature,
// the converter's input voltage, the levels driven onto an expander's pins), set from the command
// line at start and by commands on standard input while the bridge serves.

#include <string>
#include <string_view>

// Setting and showing what a chip senses are the bench text's (kalo_simtext), shared with the
// kalo tool and kalo.sim.

#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim::program {

/// Carries out one line of the control commands and returns the reply (without a newline):
///   set ADDR QUANTITY VALUE     (ADDR as 0x48 or MUX/CHANNEL/ADDR)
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

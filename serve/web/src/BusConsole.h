#pragma once

// Any address, as the Linux I2C tools reach it: get and set a register (byte or word, SMBus),
// dump the 256 registers, and a transaction written as i2ctransfer writes it
// ("w2@0x50 0x00 0x41 r1@0x50", the address optional after the first message). Numbers,
// addresses, modes, the transfer syntax and the output are the i2c-tools text's (kalo_i2ctext),
// as the kalo tool's: a request the tool refuses is refused here too.

#include <nlohmann/json.hpp>

#include "kalo/I2cBus.h"

namespace kalo::web {

using nlohmann::json;

/// Runs {"op": "get"|"set"|"dump"|"transfer", ...}. Addresses and numbers are JSON integers or
/// strings in i2c-tools' forms; "width" is a mode, "b" or "w". Throws kalo::Error, and
/// std::invalid_argument for a request written wrong.
json runConsole(kalo::I2cBus& bus, const json& request);

}  // namespace kalo::web

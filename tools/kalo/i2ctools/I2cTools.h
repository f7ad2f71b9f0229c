#pragma once

// What `kalo get`, `set`, `dump` and `transfer` share beyond the i2c-tools text (numbers,
// addresses, modes, the transfer syntax and the grids, in kalo_i2ctext): the flags, the bridge
// of the command, and which failures a dump shows as XX.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/Tool.h"
#include "kalo/Error.h"
#include "kalo_i2ctext/Grids.h"
#include "kalo_i2ctext/Modes.h"
#include "kalo_i2ctext/Numbers.h"
#include "kalo_i2ctext/TransferSyntax.h"

namespace kalo {
class Bridge;
}

namespace kalo::tool {

// The i2c-tools text's names these commands use. Its parseNumber and parseByte are called by
// their full names: the tool's own (Tool.h) read other forms.
using i2ctext::bytesLine;
using i2ctext::hex2;
using i2ctext::hex4;
using i2ctext::looksLikeMode;
using i2ctext::parseChipAddress;
using i2ctext::parseMode;

/// The options every i2c-tools program takes. -y and -f are accepted and change nothing: kalo
/// never asks for confirmation, and no kernel driver holds a chip behind the bridge.
struct I2cToolsFlags {
    bool yes = false;
    bool force = false;
    bool allAddresses = false;  // -a: 0x00..0x07 and 0x78..0x7F too
};
void addI2cToolsFlags(CLI::App& command, I2cToolsFlags& flags);

/// Bytes for --json, as i2c-tools prints them: ["0x01", "0x02"].
json bytesJson(std::span<const std::uint8_t> bytes);

/// Runs `body` on the session's bus (the bridge, or the channel --port names), its exchanges
/// shown by --trace.
void withBus(Context& context, const std::function<void(kalo::I2cBus&)>& body);

/// A failure of one transfer on a working link (no acknowledge, a bad block length or PEC),
/// which i2cdump shows as XX; anything else (the port, the bridge) ends the command.
bool isTransferFailure(const kalo::Error& error);

}  // namespace kalo::tool

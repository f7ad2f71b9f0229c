#pragma once

// What `kalo get`, `set`, `dump` and `transfer` share: i2c-tools' argument forms (less the bus
// number) and output formats, on a kalo::Bridge of the command's own.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/Tool.h"
#include "kalo/Error.h"

namespace kalo {
class Bridge;
}

namespace kalo::tool {

/// The options every i2c-tools program takes. -y and -f are accepted and change nothing: kalo
/// never asks for confirmation, and no kernel driver holds a chip behind the bridge.
struct I2cToolsFlags {
    bool yes = false;
    bool force = false;
    bool allAddresses = false;  // -a: 0x00..0x07 and 0x78..0x7F too
};
void addI2cToolsFlags(CLI::App& command, I2cToolsFlags& flags);

/// A number as i2c-tools reads it: 0x.. hex or decimal (and 0b.. binary). A number with a
/// leading 0, which i2c-tools would read as octal, is refused rather than read otherwise.
long long parseI2cNumber(const std::string& text, const std::string& what);
std::uint8_t parseI2cByte(const std::string& text, const std::string& what);
/// 0x08..0x77, or 0x00..0x7F with -a.
std::uint8_t parseChipAddress(const std::string& text, bool allAddresses);

/// A mode letter with i2c-tools' optional `p` suffix for PEC.
struct I2cMode {
    char letter = 'b';
    bool pec = false;
};
/// True when `text` has the shape of a mode ("b", "wp", ...), known or not.
bool looksLikeMode(const std::string& text);
/// One of `letters`; the p suffix only on `pecLetters`.
I2cMode parseMode(const std::string& text, std::string_view letters, std::string_view pecLetters);

/// i2c-tools' number formats: "0x4a", "0x1234", "0x01 0x02 0x03".
std::string hex2(unsigned value);
std::string hex4(unsigned value);
std::string bytesLine(std::span<const std::uint8_t> bytes);
json bytesJson(std::span<const std::uint8_t> bytes);

/// Runs `body` on the session's Bridge, its exchanges shown by --trace.
void withBridge(Context& context, const std::function<void(kalo::Bridge&)>& body);

/// A failure of one transfer on a working link (no acknowledge, a bad block length or PEC),
/// which i2cdump shows as XX; anything else (the port, the bridge) ends the command.
bool isTransferFailure(const kalo::Error& error);

}  // namespace kalo::tool

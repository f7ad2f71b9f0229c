#pragma once

// The mode letters of i2cget, i2cset and i2cdump: which SMBus transfer a command makes, with the
// optional `p` suffix for PEC.

#include <string_view>

namespace kalo::i2ctext {

struct Mode {
    char letter = 'b';
    bool pec = false;
};

/// The modes each program knows, and those of them that take PEC.
struct ModeSet {
    std::string_view letters;
    std::string_view pecLetters;
};
/// i2cget: b (byte data), w (word data), c (write byte, then read byte), s (SMBus block),
/// i (I2C block).
inline constexpr ModeSet kGetModes{"bwcsi", "bwcs"};
/// i2cset: c (send byte), b, w, s, i.
inline constexpr ModeSet kSetModes{"cbwsi", "cbws"};
/// i2cdump: b, w, W (words on even registers), s, i, c (consecutive receive bytes).
inline constexpr ModeSet kDumpModes{"bwWsic", "bwsc"};

/// True when `text` has the shape of a mode ("b", "wp", ...), known or not: i2cset tells a mode
/// from a value by it.
bool looksLikeMode(std::string_view text);
/// One of the set's modes; throws ParseError naming the modes it knows.
Mode parseMode(std::string_view text, const ModeSet& modes);

}  // namespace kalo::i2ctext

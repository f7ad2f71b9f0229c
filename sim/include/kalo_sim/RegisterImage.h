#pragma once

// A registers chip (RegisterChipModel.h) loaded with what a real one held: the text i2cdump
// printed, or a binary image. `kalo-sim --chip registers@ADDR:FILE[,words=be|le]`.
//
// Text: i2cdump's grid as it prints it on standard output (the warnings it writes on standard
// error are no part of it). The grid of 16 byte cells a row (modes b, c, i, s and W, with or
// without -r) gives byte registers; the grid of 8 word cells a row (mode w) gives word registers
// (words=le unless told be), which answer each word read as it was dumped. An "XX" cell fails
// when read, as it failed when dumped: the read that starts at it goes unacknowledged. A blank
// cell (outside -r's range, past an s block's end) is a register left 0.
//
// Binary: up to 256 bytes, register 0 first; with words=be or le, up to 512 bytes, a word
// register of two bytes each in that order (which is also the order the chip sends them in).
//
// Anything else is refused with the line it is on.

#include <optional>
#include <string>
#include <string_view>

#include "kalo_sim/RegisterChipModel.h"

namespace kalo::sim {

/// `--chip TYPE@ADDR:FILE[,words=be|le]` taken apart, for every front end that places chips:
/// the chip (TYPE@ADDR, in whichever address form) and its image. FILE is everything after the
/// first ':' after the '@' (so it may hold '/' and ':'); a trailing ",words=be" or ",words=le" is
/// the word order.
struct ChipImage {
    std::string file;
    std::string words;  ///< "", "be" or "le"
};
struct ChipWithImage {
    std::string chip;
    std::optional<ChipImage> image;
};
/// Throws std::invalid_argument for an empty FILE or a words= other than be or le.
ChipWithImage splitChipImage(const std::string& spec);

/// `words`: "", "be" or "le". Throws std::invalid_argument for a malformed image or an unknown
/// word order ("FILE line N: ..."), std::runtime_error when the file cannot be read.
void loadRegisterImage(RegisterChipModel& chip, const std::string& path, std::string_view words);

/// The same from the image's contents; `name` stands for the file in messages.
void loadRegisterImageText(RegisterChipModel& chip, const std::string& contents,
                           const std::string& name, std::string_view words);

}  // namespace kalo::sim

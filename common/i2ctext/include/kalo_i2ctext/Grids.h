#pragma once

// The grids i2cdump and i2cdetect print.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kalo::i2ctext {

/// One cell of a dump: a value, or one of these.
inline constexpr int kNotAsked = -2;  ///< outside the range: blank
inline constexpr int kFailed = -1;    ///< the read failed: XX

using DumpCells = std::array<int, 256>;

/// i2cdump's 16-by-16 grid of bytes with its ASCII column, the rows from `first`'s to `last`'s.
/// After an SMBus block (`trimAscii`) the ASCII column ends with the block, as i2cdump's does.
std::string byteGrid(const DumpCells& cells, int first, int last, bool trimAscii = false);
/// i2cdump's grid of words (mode w): eight to a row, each read at its register, no ASCII column.
std::string wordGrid(const DumpCells& words, int first, int last);

/// i2cdetect's grid of addresses 0x00..0x7F: the address where a chip answered, "--" where none
/// did, blank outside [first, last].
std::string detectGrid(std::span<const std::uint8_t> answered, int first, int last);

}  // namespace kalo::i2ctext

#pragma once

// What every chip driver of kalo::chips does alike: checking the address it is given, holding
// the bus it talks through, and moving two-byte registers (most significant byte first).

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "support/Trap.h"

namespace kalo::chips::detail {

using kalo::detail::raise;
using kalo::detail::trap;

/// Raises ILLEGAL_DEVICE_ADDRESS unless `address` lies in [first, last].
inline void checkAddress(std::uint8_t address, std::uint8_t first, std::uint8_t last) {
    if (address < first || address > last) raise(ILLEGAL_DEVICE_ADDRESS);
}

inline std::uint16_t word(std::span<const std::uint8_t, 2> bytes) noexcept {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline std::array<std::uint8_t, 3> commandAndWord(std::uint8_t command,
                                                  std::uint16_t value) noexcept {
    return {command, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

/// Reads a register of `N` bytes after its command or pointer byte.
template <std::size_t N>
std::array<std::uint8_t, N> readAfter(ChipBus& bus, std::uint8_t address, std::uint8_t command) {
    std::array<std::uint8_t, N> bytes{};
    const std::uint8_t out[1] = {command};
    bus.writeRead(address, out, bytes);
    return bytes;
}

inline std::uint16_t readWord(ChipBus& bus, std::uint8_t address, std::uint8_t command) {
    return word(readAfter<2>(bus, address, command));
}

inline std::uint8_t readByte(ChipBus& bus, std::uint8_t address, std::uint8_t command) {
    return readAfter<1>(bus, address, command)[0];
}

inline void writeWord(ChipBus& bus, std::uint8_t address, std::uint8_t command,
                      std::uint16_t value) {
    bus.write(address, commandAndWord(command, value));
}

inline void writeByte(ChipBus& bus, std::uint8_t address, std::uint8_t command,
                      std::uint8_t value) {
    const std::uint8_t bytes[2] = {command, value};
    bus.write(address, bytes);
}

}  // namespace kalo::chips::detail

#pragma once

// The acknowledge check the legacy policy makes on every byte it sends (SharedPortChipBus), and
// the address bytes of the legacy drivers' members.

#include <cstdint>

#include "kalo/clsVantor_v100.h"
#include "support/Trap.h"

namespace kalo::detail {

/// Sends `byte` with the slave's acknowledge checked. A NACK resets the bus (STOP, START, STOP)
/// and raises SLAVE_DID_NOT_ACKNOWLEDGE, so nothing more of the transaction goes out; any other
/// code counts as acknowledged. It runs inside the calling procedure, whose trap sets the source.
inline void sendAcknowledged(clsVantor_v100& bus, std::uint8_t byte) {
    if (bus.SendByte_WithSlave_ACK_Check(byte) == NACK) {
        bus.BusReset();
        raise(SLAVE_DID_NOT_ACKNOWLEDGE);
    }
}

/// The address bytes of a 7-bit slave address: (address x 2) Or 0x01 to read, And 0xFE to write.
constexpr std::uint8_t readAddressOf(std::uint8_t address) {
    return static_cast<std::uint8_t>((address << 1) | 0x01);
}
constexpr std::uint8_t writeAddressOf(std::uint8_t address) {
    return static_cast<std::uint8_t>((address << 1) & 0xFE);
}

}  // namespace kalo::detail

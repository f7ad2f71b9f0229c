#pragma once

// The thermometer drivers send every byte with the slave-acknowledge check. A byte the chip does
// not acknowledge ends the transaction: the bus is reset and SLAVE_DID_NOT_ACKNOWLEDGE is raised
// (its source is set by the enclosing procedure's trap).

#include <cstdint>

#include "errors/Trap.h"
#include "kalo/clsVantor_v100.h"

namespace kalo::detail {

inline void sendAcknowledged(clsVantor_v100& objBusMaster, std::uint8_t byte) {
    if (objBusMaster.SendByte_WithSlave_ACK_Check(byte) == NACK) {
        objBusMaster.BusReset();
        raise(SLAVE_DID_NOT_ACKNOWLEDGE);
    }
}

}  // namespace kalo::detail

#pragma once

// What an I2C master offers at the transaction level: run a list of messages as one transaction.
// kalo::Bridge is one; SMBus transfers are built on any of them.

#include <span>

#include "kalo/Export.h"
#include "kalo/I2cMessage.h"

namespace kalo {

/// What a bus of the bridge offers as a Linux I2C adapter, as I2C_FUNCS reports it: plain I2C
/// transactions with I2C_M_NOSTART (I2C_FUNC_I2C 0x1, I2C_FUNC_NOSTART 0x10), every SMBus
/// transfer built on them, PEC included (I2C_FUNC_SMBUS_EMUL 0x0EFF0008, and the block read
/// and block process call: I2C_FUNC_SMBUS_READ_BLOCK_DATA 0x01000000,
/// I2C_FUNC_SMBUS_BLOCK_PROC_CALL 0x8000); no 10-bit addresses.
inline constexpr unsigned long kI2cAdapterFunctions = 0x0FFF8019;

class KALO_EXPORT I2cBus {
  public:
    virtual ~I2cBus() = default;

    /// Runs the messages as one transaction: a START before the first, a REPEATED START before
    /// each other (unless it has I2cMessage::NoStart), one STOP at the end, and a STOP after a
    /// failure too. Read messages are filled in; a ReceiveLength message's data is shortened to
    /// the bytes that arrived. Throws kalo::Error.
    virtual void transfer(std::span<I2cMessage> messages) = 0;
};

}  // namespace kalo

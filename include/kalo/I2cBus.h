#pragma once

// What an I2C master offers at the transaction level: run a list of messages as one transaction.
// kalo::Bridge is one; SMBus transfers are built on any of them.

#include <span>

#include "kalo/Export.h"
#include "kalo/I2cMessage.h"

namespace kalo {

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

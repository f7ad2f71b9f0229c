#pragma once

// An I2C transaction (a list of messages, as i2c-dev defines it) carried out with the bridge's
// bus primitives. The algorithm sees only the primitives, so it is the same whatever link they
// run on.

#include <span>

#include "kalo/Error.h"
#include "kalo/I2cMessage.h"
#include "kalo/modGlobalConstants.h"

namespace kalo::detail {

class BusPrimitives {
  public:
    virtual ~BusPrimitives() = default;
    virtual void start() = 0;
    virtual void repeatedStart() = 0;
    virtual void stop() = 0;
    virtual ACK_NACK_CODE send(std::uint8_t byte) = 0;
    /// Receives a byte and answers it with the master's ACK (more bytes wanted) or NACK.
    virtual std::uint8_t receive(bool acknowledge) = 0;
    /// Receives a byte and leaves the acknowledge to masterAcknowledge().
    virtual std::uint8_t receiveUnacknowledged() = 0;
    virtual void masterAcknowledge(bool acknowledge) = 0;
};

/// Refuses, before anything goes on the wire, a list the bus cannot carry out (TRANSFER_INVALID_
/// REQUEST): no messages, a 10-bit or out-of-range address, a first message without a START, a
/// continuation that changes direction, a ReceiveLength message that writes or lacks room.
void validateTransaction(std::span<const I2cMessage> messages);

/// The messages' bus primitives in order, without the closing STOP; failures are raised as they
/// come, with nothing sent after them.
void runMessages(BusPrimitives& bus, std::span<I2cMessage> messages);

/// Runs a validated transaction; on a failure after the START it sends a STOP (unless the link
/// itself is gone) and raises the failure.
void runTransaction(BusPrimitives& bus, std::span<I2cMessage> messages);

}  // namespace kalo::detail

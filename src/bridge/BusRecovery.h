#pragma once

// Freeing a bus that a slave holds: a slave left mid-byte (its host died during a read) keeps SDA
// low until it is clocked out, and no START, STOP or bus reset can be made meanwhile. Nine SCL
// pulses with SDA released (one receive with the master's NACK) let it finish its byte and let
// go; a STOP then leaves the bus idle, and a START and STOP check that it is.

#include "bridge/Transaction.h"
#include "kalo/Bridge.h"

namespace kalo::detail {

/// Clocks, stops and checks, up to `maxAttempts` rounds, until the check passes. A step the
/// bridge refuses (a non-zero status) is recorded and the procedure goes on; failures of the link
/// itself (a timeout, the port gone) are raised.
BusRecovery recoverBus(BusPrimitives& bus, int maxAttempts);

}  // namespace kalo::detail

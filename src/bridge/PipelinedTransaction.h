#pragma once

// A transaction with several command bytes in flight. The one-at-a-time algorithm
// (runMessages) is run again and again against the replies so far: where it asks for a reply
// not yet had, the command is planned, with a reply of success taken for granted, until the
// algorithm needs a value it cannot take for granted (a block read's count decides how many
// bytes follow) or ends. The plan goes out pipelined; its replies join the ones before; the next
// run sees them. The algorithm never sees a planned reply when it finishes or fails, so the
// result, the error and its source are the ones of the one-at-a-time run.
//
// After a NACK, the commands of its batch have been carried out, bytes clocked to no listener
// that change no chip; then comes the STOP (unless the plan's own STOP was among them). When the
// replies are unusable (see PipelinedExchange.h: the bridge lost command bytes, or failed a
// command), none of them is used: the bus is closed with a STOP and the transaction is run again
// one exchange at a time, which ends as that run does, and the depth in use is halved.

#include <cstddef>
#include <span>

#include "bridge/Transaction.h"
#include "kalo/ExchangeObserver.h"
#include "kalo/I2cMessage.h"

namespace kalo::detail {

class frmVantor;

/// Runs a validated transaction on `link` with up to `depth` command bytes in flight;
/// `oneAtATime` runs the exchanges on the same link, one at a time. Returns true when the
/// replies were unusable, the transaction was run one exchange at a time and `depth` lowered.
bool runPipelinedTransaction(frmVantor& link, BusPrimitives& oneAtATime,
                             std::span<I2cMessage> messages, std::size_t& depth,
                             const ExchangeObserver* observer);

}  // namespace kalo::detail

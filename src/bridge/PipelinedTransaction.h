#pragma once

// A transaction with several command bytes in flight. The one-at-a-time algorithm
// (runMessages) is run again and again against the replies so far: where it asks for a reply
// not yet had, the command is planned, with a reply of success taken for granted, until the
// algorithm needs a value it cannot take for granted (a block read's count decides how many
// bytes follow) or ends. The plan goes out pipelined; its replies join the ones before; the next
// run sees them. The algorithm never sees a planned reply when it finishes or fails, so the
// result, the error and its source are the ones of the one-at-a-time run.
//
// After a NACK, the commands of its batch have been carried out (bytes of the caller's message,
// clocked to a chip that no longer listens, or to none), then comes the STOP (unless the plan's own
// STOP was among them). When the replies are unusable (see PipelinedExchange.h: the bridge lost
// bytes, or failed a command), none of them is used. The line is left to settle until no late
// reply can still come, the bus is closed with a STOP, and the whole transaction is run again
// from its start one exchange at a time, which ends as that run does. No byte of the rerun, nor
// the STOP, can be taken for a lost data byte: no data byte lies beyond the write depth, which
// the bridge takes whole, so a batch loses only commands of one byte that carry none.

#include <cstddef>
#include <span>

#include "bridge/Transaction.h"
#include "kalo/ExchangeObserver.h"
#include "kalo/I2cMessage.h"
#include "link/PipelinedExchange.h"

namespace kalo::detail {

class frmVantor;

/// How deep a transaction's batches go, and what is learnt from one that came back unusable.
class PipelineDepthPolicy {
  public:
    virtual ~PipelineDepthPolicy() = default;
    /// The limits for the batches of a plan of `planBytes` command bytes. With `beforeStart` (the
    /// plan starts the transaction, the bus is idle) a probe for more may come first.
    virtual PipelineLimits limitsFor(std::size_t planBytes, bool beforeStart) = 0;
    /// A batch of `batchBytes` came back unusable, and the transaction was run again one exchange
    /// at a time: with `rerunSucceeded`, the bridge had lost bytes (or a reply); else the rerun
    /// ended in the failure the bridge repeats.
    virtual void rerun(std::size_t batchBytes, bool rerunSucceeded) = 0;
};

/// Runs a validated transaction on `link` pipelined within `depths`' limits; `oneAtATime` runs
/// the exchanges on the same link, one at a time.
void runPipelinedTransaction(frmVantor& link, BusPrimitives& oneAtATime,
                             std::span<I2cMessage> messages, PipelineDepthPolicy& depths,
                             const ExchangeObserver* observer);

}  // namespace kalo::detail

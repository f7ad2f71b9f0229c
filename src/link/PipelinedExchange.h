#pragma once

// Command exchanges in flight at once. One exchange at a time, every command costs a round trip
// (on a USB adapter, at least its latency). Pipelined, the commands of a transaction go out in
// writes of several, up to a number of command bytes in flight that the bridge's receive buffer
// holds, and the replies are read as they come. The bridge answers every command in order, so
// the replies are told apart by the commands alone.
//
// A bridge whose receive buffer is overrun loses command bytes and answers fewer commands, or
// takes a data byte for a command and answers it: the replies stop coming (a reply window runs
// out), or fail (a non-zero status), or are no replies (an acknowledge code other than 0 or 1), or
// more bytes come than were asked for. From the host these cannot be told from a bridge that
// failed a command, whose failed reply may or may not carry its second byte, so that the replies
// behind it cannot be told apart either. Any of these makes the replies unusable: runPipelined
// says Unreliable, and the caller uses no value from them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kalo/ExchangeObserver.h"
#include "link/BridgeExchange.h"

namespace kalo::detail {

class frmVantor;

struct PlannedCommand {
    const BridgeCommand* command;
    std::uint8_t dataByte = 0;
};

/// A command's reply as it arrived: the status byte, then the data byte after a zero status (for
/// 0xB0 the acknowledge code alone).
struct CommandReply {
    std::uint8_t bytes[2] = {0, 0};
    std::uint8_t length = 0;
    bool failed(const BridgeCommand& command) const {
        return command.repliesWithStatus && bytes[0] != 0x00;
    }
    /// The value the one-at-a-time exchange returns.
    std::uint8_t value(const BridgeCommand& command) const {
        if (!command.repliesWithStatus) return bytes[0];
        return command.repliesWithData ? bytes[1] : 0;
    }
};

enum class PipelineOutcome {
    Complete,    ///< every command answered
    Stopped,     ///< a byte was not acknowledged: its batch was answered, no more was sent
    Unreliable,  ///< the replies are unusable (see above); the line is left to settle
};

/// Sends `commands` in batches of at most `depth` command bytes (a command longer than that
/// goes alone), each batch in one write, its replies read before the next goes out, and appends
/// each reply to `replies`. A batch lost in part shows as a reply that never comes, never as the
/// next batch's. After a NACK no further batch is sent. Failures of the link itself (the device
/// gone) are raised.
PipelineOutcome runPipelined(frmVantor& link, std::span<const PlannedCommand> commands,
                             std::size_t depth, const ExchangeObserver* observer,
                             std::vector<CommandReply>& replies);

/// The largest burst of 0xB0 (the acknowledge query, which changes nothing) the bridge answers
/// whole, trying 2, 4, 8, ... up to `limit`; 1 when not even 2 come back.
std::size_t probePipelineDepth(frmVantor& link, std::size_t limit);

}  // namespace kalo::detail

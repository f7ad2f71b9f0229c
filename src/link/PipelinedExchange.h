#pragma once

// Command exchanges in flight at once. One exchange at a time, every command costs a round trip
// (on a USB adapter, at least its latency). Pipelined, the commands of a transaction go out in
// writes of several (batches), and the replies are read as they come. The bridge answers every
// command in order, so the replies are told apart by the commands alone.
//
// A bridge whose receive buffer is overrun loses the bytes that arrive while it is full. A lost
// byte is not only a lost command: a send (0x90/0x91) whose data byte is lost takes the next
// byte that comes, whatever it is, as the byte to put on the bus, and a send whose command byte
// is lost has its data byte taken for a command. So the bytes that reach chips are kept out of
// an overrun's reach: in a batch, no data byte lies further in than the write depth, a number of
// bytes the bridge is known to take whole (a burst of that many acknowledge queries came back
// whole; without one, 2 bytes, which any bridge takes: the first is taken at once, the second
// waits in a buffer of one). A batch starts only once every reply of the one before has come,
// so the bridge starts it idle and empty, and its bytes up to the write depth are never lost.
// What may follow them, up to the depth, are commands of one byte that carry no data (receives,
// acknowledges, a STOP): when one of those is lost, a reply is missing, and nothing else.
//
// The replies of a batch are awaited at the batch's own pace: the first within the bridge's
// reply window, each one after it within a few times the delay the first took. Replies that stop
// coming, fail (a non-zero status), are no replies (an acknowledge code other than 0 or 1), or
// are followed by more bytes than were asked for are unusable: from the host a bridge that failed
// a command looks the same as one that lost bytes. runPipelined then says Unreliable, and the
// caller uses no value from them; the line is left to settle (LateReplies) before the next
// command, so that no late reply is taken for another command's.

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

/// The bytes any bridge takes whole from an idle start: one taken at once, one in its buffer.
inline constexpr std::size_t kDepthAnyBridgeTakes = 2;

/// How deep a batch goes.
struct PipelineLimits {
    std::size_t depth = 1;       ///< command bytes in a batch (a longer command goes alone)
    std::size_t writeDepth = 1;  ///< no data byte further into a batch than this
};

enum class PipelineOutcome {
    Complete,    ///< every command answered
    Stopped,     ///< a byte was not acknowledged: its batch was answered, no more was sent
    Unreliable,  ///< the replies are unusable (see above); the line is left to settle
};

struct PipelineRun {
    PipelineOutcome outcome = PipelineOutcome::Complete;
    /// The command bytes of the batch whose replies were unusable; 0 otherwise.
    std::size_t unusableBatch = 0;
};

/// Sends `commands` in batches within `limits`, each batch in one write, its replies read before
/// the next goes out, and appends each reply to `replies`. After a NACK no further batch is
/// sent. Failures of the link itself (the device gone) are raised.
PipelineRun runPipelined(frmVantor& link, std::span<const PlannedCommand> commands,
                         PipelineLimits limits, const ExchangeObserver* observer,
                         std::vector<CommandReply>& replies);

/// What a burst of acknowledge queries came back as.
struct BurstReplies {
    bool whole = false;      ///< exactly one acknowledge code a query, and nothing more
    std::size_t lostAt = 0;  ///< when not whole: a burst this long is known to lose bytes
};

/// Sends a burst of `count` 0xB0 (the acknowledge query, which changes nothing) and reads its
/// replies. When only some came, the bridge lost a byte among the first of them plus one (it
/// answers every byte it took, and one burst behaves as any shorter one up to its first loss):
/// lostAt is that many. After a burst that was not whole, the line is left to settle.
BurstReplies sendBurst(frmVantor& link, std::size_t count);

}  // namespace kalo::detail

#include "link/PipelinedExchange.h"

#include <algorithm>

#include "kalo/modGlobalConstants.h"
#include "legacy/frmVantor.h"
#include "link/BridgeCommands.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace {

std::size_t lengthOf(const PlannedCommand& planned) {
    return planned.command->carriesDataByte ? 2 : 1;
}

bool isAcknowledgeCode(std::uint8_t byte) {
    return byte == ACK || byte == NACK;
}

// The replies of one write, each awaited at the pace of the write. The first gets the bridge's
// whole reply window, as one exchange's reply does. The bridge then answers the rest back to
// back, and the adapter hands them over at least once a latency period, both of which the first
// reply's delay already holds: so each further byte is awaited for a few times that delay (and
// a margin for a busy host), not for a whole window. A batch that lost bytes thus costs about
// its own time, not a window per missing reply.
class BatchReplies {
  public:
    explicit BatchReplies(frmVantor& link) : link_(link), sentAt_(Clock::now()) {}

    /// The next reply byte; false when it did not come in time.
    bool next(std::uint8_t& byte) {
        const Clock::time_point deadline = first_ ? sentAt_ + kReplyWindow : last_ + gap_;
        if (!link_.MSComm1.WaitForInput(deadline)) return false;
        byte = link_.MSComm1.Input();
        last_ = Clock::now();
        if (first_) {
            first_ = false;
            gap_ = std::min<Clock::duration>(4 * (last_ - sentAt_) + kMargin, kReplyWindow);
        }
        return true;
    }

    Clock::time_point sentAt() const { return sentAt_; }

  private:
    static constexpr std::chrono::milliseconds kMargin{20};
    frmVantor& link_;
    Clock::time_point sentAt_;
    Clock::time_point last_{};
    Clock::duration gap_{kReplyWindow};
    bool first_ = true;
};

void notify(const ExchangeObserver* observer, const PlannedCommand& planned,
            const CommandReply& reply, Clock::time_point sentAt) {
    if (!observer || !*observer) return;
    ExchangeRecord record;
    record.command = planned.command->code;
    record.hasDataByte = planned.command->carriesDataByte;
    record.dataByte = planned.command->carriesDataByte ? planned.dataByte : 0;
    record.reply[0] = reply.bytes[0];
    record.reply[1] = reply.bytes[1];
    record.replyLength = reply.length;
    record.duration = Clock::now() - sentAt;
    // A failed command is seen with the error the one-at-a-time exchange raises for it.
    try {
        if (reply.failed(*planned.command)) raise(planned.command->failure);
        clearErrors([&] { (*observer)(record); });
    } catch (const Error& e) {
        record.error = &e;
        clearErrors([&] { (*observer)(record); });
    }
}

// Before a write of several commands: whatever a timed-out exchange may still bring has come and
// gone (LateReplies), and nothing stale is left to be read as a reply.
void prepareLine(frmVantor& link) {
    link.lateReplies.settle(link.MSComm1);
    link.MSComm1.InBufferCount(0);
}

// The commands from `first` that make one batch within `limits`: at least one; then while the
// bytes stay within the depth and every data byte within the write depth.
std::size_t batchEnd(std::span<const PlannedCommand> commands, std::size_t first,
                     PipelineLimits limits) {
    std::size_t end = first + 1;
    std::size_t bytes = lengthOf(commands[first]);
    while (end < commands.size()) {
        const std::size_t length = lengthOf(commands[end]);
        if (bytes + length > limits.depth) break;
        if (commands[end].command->carriesDataByte && bytes + length > limits.writeDepth) break;
        bytes += length;
        ++end;
    }
    return end;
}

}  // namespace

PipelineRun runPipelined(frmVantor& link, std::span<const PlannedCommand> commands,
                         PipelineLimits limits, const ExchangeObserver* observer,
                         std::vector<CommandReply>& replies) {
    auto& port = link.MSComm1;
    prepareLine(link);

    std::vector<std::uint8_t> batch;
    // The bridge may still answer: the next command first waits for the line to be quiet.
    auto unreliable = [&] {
        link.lateReplies.replyWindowRanOut();
        return PipelineRun{PipelineOutcome::Unreliable, batch.size()};
    };

    std::size_t sent = 0;
    bool nacked = false;
    while (sent < commands.size() && !nacked) {
        const std::size_t first = sent;
        sent = batchEnd(commands, first, limits);
        batch.clear();
        for (std::size_t i = first; i < sent; ++i) {
            batch.push_back(commands[i].command->code);
            if (commands[i].command->carriesDataByte) batch.push_back(commands[i].dataByte);
        }
        port.Output(batch.data(), batch.size());
        BatchReplies incoming(link);

        for (std::size_t i = first; i < sent; ++i) {
            const PlannedCommand& planned = commands[i];
            const BridgeCommand& command = *planned.command;
            CommandReply reply;
            if (!incoming.next(reply.bytes[0])) return unreliable();
            reply.length = 1;
            if (!command.repliesWithStatus) {
                if (!isAcknowledgeCode(reply.bytes[0])) return unreliable();
            } else if (reply.bytes[0] != 0x00) {
                // A failure, or a line out of step: the replies behind it cannot be told apart.
                notify(observer, planned, reply, incoming.sentAt());
                return unreliable();
            } else if (command.repliesWithData) {
                if (!incoming.next(reply.bytes[1])) return unreliable();
                reply.length = 2;
                if (&command == &commands::sendWithCheck) {
                    if (!isAcknowledgeCode(reply.bytes[1])) return unreliable();
                    if (reply.bytes[1] == NACK) nacked = true;
                }
            }
            notify(observer, planned, reply, incoming.sentAt());
            replies.push_back(reply);
        }
        // A byte beyond the batch's last reply means the replies were not the ones asked for.
        if (port.InBufferCount() != 0) return unreliable();
    }
    return {nacked ? PipelineOutcome::Stopped : PipelineOutcome::Complete, 0};
}

BurstReplies sendBurst(frmVantor& link, std::size_t count) {
    prepareLine(link);
    const std::vector<std::uint8_t> burst(count, commands::slaveAckQuery.code);
    link.MSComm1.Output(burst.data(), burst.size());
    BatchReplies incoming(link);
    auto isNoise = [](std::uint8_t byte) { return !isAcknowledgeCode(byte); };
    std::size_t got = 0;
    for (std::uint8_t byte = 0; got < count && incoming.next(byte); ++got) {
        if (isNoise(byte)) {
            link.lateReplies.replyWindowRanOut();
            return {false, count};  // not a count of what was taken: only the burst is too long
        }
    }
    if (got < count) {
        // Short at the burst's pace; what still comes before the line is quiet is counted too,
        // so that replies a busy host delayed are not taken for lost bytes, and the line is
        // left settled.
        while (link.MSComm1.WaitForInput(Clock::now() + LateReplies::kQuietTime)) {
            const std::uint8_t byte = link.MSComm1.Input();
            if (isNoise(byte) || ++got > count) {
                link.lateReplies.replyWindowRanOut();
                return {false, count};
            }
        }
        if (got < count) return {false, got + 1};
    }
    if (link.MSComm1.InBufferCount() == 0) return {true, 0};
    link.lateReplies.replyWindowRanOut();
    return {false, count};
}

}  // namespace kalo::detail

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

// One reply byte before `deadline`; false when none came.
bool awaitByte(frmVantor& link, Clock::time_point deadline, std::uint8_t& byte) {
    if (!link.MSComm1.WaitForInput(deadline)) return false;
    byte = link.MSComm1.Input();
    return true;
}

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

// Discards what arrives until the line has been quiet for `quiet` (at most a second); returns
// the number of bytes discarded.
std::size_t drainUntilQuiet(frmVantor& link, std::chrono::milliseconds quiet) {
    const auto giveUp = Clock::now() + std::chrono::seconds(1);
    std::size_t drained = 0;
    while (link.MSComm1.WaitForInput(std::min(Clock::now() + quiet, giveUp))) {
        drained += link.MSComm1.InBufferCount();
        link.MSComm1.InBufferCount(0);
        if (Clock::now() >= giveUp) break;
    }
    return drained;
}

// Sends a burst of `count` 0xB0 and tells whether exactly `count` acknowledge codes came back.
// After the first reply the rest follow within a few times its delay (and a margin for a busy
// host): replies come in the adapter's batches, never much further apart than the first took.
bool burstAnswered(frmVantor& link, std::size_t count) {
    link.lateReplies.settle(link.MSComm1);
    link.MSComm1.InBufferCount(0);
    const std::vector<std::uint8_t> burst(count, commands::slaveAckQuery.code);
    link.MSComm1.Output(burst.data(), burst.size());
    const auto sentAt = Clock::now();
    std::chrono::nanoseconds gap = kReplyWindow;
    Clock::time_point last = sentAt;
    for (std::size_t got = 0; got < count; ++got) {
        std::uint8_t byte = 0;
        if (!awaitByte(link, last + gap, byte) || !isAcknowledgeCode(byte)) {
            drainUntilQuiet(link, std::chrono::duration_cast<std::chrono::milliseconds>(gap) +
                                      std::chrono::milliseconds(1));
            return false;
        }
        last = Clock::now();
        if (got == 0) gap = 4 * (last - sentAt) + std::chrono::milliseconds(20);
    }
    return link.MSComm1.InBufferCount() == 0;
}

}  // namespace

PipelineOutcome runPipelined(frmVantor& link, std::span<const PlannedCommand> commands,
                             std::size_t depth, const ExchangeObserver* observer,
                             std::vector<CommandReply>& replies) {
    auto& port = link.MSComm1;
    link.lateReplies.settle(port);
    port.InBufferCount(0);

    // Whatever the bridge still says is let go by: the next exchange first waits for the line
    // to be quiet.
    auto unreliable = [&] {
        link.lateReplies.replyWindowRanOut();
        return PipelineOutcome::Unreliable;
    };

    std::vector<std::uint8_t> batch;
    std::size_t sent = 0;
    bool nacked = false;
    while (sent < commands.size() && !nacked) {
        // A batch: whole commands, at least one, no more bytes than the depth.
        const std::size_t first = sent;
        batch.clear();
        while (sent < commands.size() &&
               (batch.empty() || batch.size() + lengthOf(commands[sent]) <= depth)) {
            batch.push_back(commands[sent].command->code);
            if (commands[sent].command->carriesDataByte) batch.push_back(commands[sent].dataByte);
            ++sent;
        }
        const auto sentAt = Clock::now();
        port.Output(batch.data(), batch.size());
        Clock::time_point deadline = Clock::now() + kReplyWindow;
        auto next = [&](std::uint8_t& byte) {
            if (!awaitByte(link, deadline, byte)) return false;
            deadline = Clock::now() + kReplyWindow;
            return true;
        };

        for (std::size_t i = first; i < sent; ++i) {
            const PlannedCommand& planned = commands[i];
            const BridgeCommand& command = *planned.command;
            CommandReply reply;
            if (!next(reply.bytes[0])) return unreliable();
            reply.length = 1;
            if (!command.repliesWithStatus) {
                if (!isAcknowledgeCode(reply.bytes[0])) return unreliable();
            } else if (reply.bytes[0] != 0x00) {
                // A failure, or a line out of step: the replies behind it cannot be told apart.
                notify(observer, planned, reply, sentAt);
                return unreliable();
            } else if (command.repliesWithData) {
                if (!next(reply.bytes[1])) return unreliable();
                reply.length = 2;
                if (&command == &commands::sendWithCheck) {
                    if (!isAcknowledgeCode(reply.bytes[1])) return unreliable();
                    if (reply.bytes[1] == NACK) nacked = true;
                }
            }
            notify(observer, planned, reply, sentAt);
            replies.push_back(reply);
        }
    }
    // A byte beyond the last reply means the replies were not the ones asked for.
    if (port.InBufferCount() != 0) return unreliable();
    return nacked ? PipelineOutcome::Stopped : PipelineOutcome::Complete;
}

std::size_t probePipelineDepth(frmVantor& link, std::size_t limit) {
    std::size_t best = 1;
    for (std::size_t count = 2; count <= limit; count *= 2) {
        if (!burstAnswered(link, count)) break;
        best = count;
    }
    return best;
}

}  // namespace kalo::detail

#include "link/PipelinedExchange.h"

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

// Sends a burst of `count` 0xB0 and tells whether exactly `count` acknowledge codes came back.
// Each reply may take the reply window after the one before, as in a pipelined transaction: a
// burst taken whole is answered whole however late a busy host hears it, and only replies that
// stop (or are no acknowledge codes) show a burst the bridge's buffer lost bytes of.
bool burstAnswered(frmVantor& link, std::size_t count) {
    link.lateReplies.settle(link.MSComm1);
    link.MSComm1.InBufferCount(0);
    const std::vector<std::uint8_t> burst(count, commands::slaveAckQuery.code);
    link.MSComm1.Output(burst.data(), burst.size());
    for (std::size_t got = 0; got < count; ++got) {
        std::uint8_t byte = 0;
        if (!awaitByte(link, Clock::now() + kReplyWindow, byte) || !isAcknowledgeCode(byte)) {
            // What the bridge still answers is let go by before the next command.
            link.lateReplies.replyWindowRanOut();
            return false;
        }
    }
    if (link.MSComm1.InBufferCount() == 0) return true;
    link.lateReplies.replyWindowRanOut();  // more replies than commands: the line is out of step
    return false;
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

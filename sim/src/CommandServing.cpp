// Serving the commands: taking each command (and a send's data byte) out of the receive buffer
// when the firmware is free, and answering it as its plan says, on the trace and on the line.

#include <chrono>
#include <vector>

#include "SimulatedBridgeImpl.h"

namespace kalo::sim {

void SimulatedBridge::Impl::advance(Clock::time_point now) {
    while (line->pluggedIn() && !stopping) {
        const auto take = nextTake();
        const bool arrival = !wire.empty() && wire.front().at <= now;
        if (take && *take <= now && (!arrival || *take <= wire.front().at)) {
            const std::uint8_t byte = rx.front().byte;
            rx.pop_front();
            if (awaitingData) {
                awaitingData = false;
                serveCommand(commandByte, byte, true, *take);
            } else if (detail::Bus::dataBytes(byte)) {
                // A send waits for its data byte, for as long as it takes, out of the buffer.
                awaitingData = true;
                commandByte = byte;
            } else {
                serveCommand(byte, 0, false, *take);
            }
            continue;
        }
        if (arrival) {
            receive(wire.front());
            wire.pop_front();
            continue;
        }
        return;
    }
}

void SimulatedBridge::Impl::serveCommand(std::uint8_t command, std::uint8_t data, bool hasData,
                                         Clock::time_point taken) {
    Plan p = plan(command, data);
    TraceEntry entry;
    entry.command.push_back(command);
    if (hasData) entry.command.push_back(data);
    entry.description = p.outcome.description + p.notes;
    TraceHook hook = traceHook();
    if (p.hangUp) {
        // What was said before goes out; then the line is gone.
        for (auto& b : outbox) b.at = Clock::time_point{};
        flushDue(Clock::now());
        closeLine();
        if (hook) hook(entry);
        return;
    }
    Clock::time_point produced = taken + std::chrono::microseconds(busTimeUs.load()) + p.delay;
    std::vector<std::uint8_t> out = p.strayBefore;
    std::vector<std::uint8_t> reply = p.outcome.reply;
    if (p.noReply) reply.clear();
    if (p.cut && reply.size() > 1) reply.resize(1);
    out.insert(out.end(), reply.begin(), reply.end());
    entry.reply = out;
    if (p.strayAfterReset)
        entry.reply.insert(entry.reply.end(), p.strayAfter.begin(), p.strayAfter.end());
    // The hook sees the entry before the reply goes out, so that whoever has read the reply
    // finds the entry already there.
    if (hook) hook(entry);
    send(out, produced);
    if (p.strayAfterReset) {
        // The restarting firmware talks after its pause and takes no command meanwhile.
        produced += p.resetPause;
        send(p.strayAfter, produced);
    }
    busyUntil = produced;
}

}  // namespace kalo::sim

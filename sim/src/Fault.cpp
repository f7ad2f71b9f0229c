/*
 * Describes faults for the simulated bridge to strike commands with, and decides which commands
 * each one fits. A factory sets the kind, an optional command filter and the values that kind
 * needs; the setters narrow the fault further and return the same object, so calls chain.
 * matches() is a pure test of one command: SimulatedBridge does the counting against nth and
 * times, and adds describe() to the trace entry.
 */
#include "kalo_sim/Fault.h"

#include <utility>

#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim {

namespace {
Fault make(FaultKind kind, std::optional<std::uint8_t> command) {
    Fault fault;
    fault.kind = kind;
    fault.command = command;
    return fault;
}
}  // namespace

Fault Fault::nackByte() {
    return make(FaultKind::NackByte, std::nullopt);
}

Fault Fault::nackByte(std::uint8_t dataByte) {
    Fault fault = make(FaultKind::NackByte, std::nullopt);
    fault.data = dataByte;
    return fault;
}

Fault Fault::failStatus(std::uint8_t command, std::uint8_t status) {
    Fault fault = make(FaultKind::FailStatus, command);
    fault.status = status;
    return fault;
}

Fault Fault::noReply(std::uint8_t command) {
    return make(FaultKind::NoReply, command);
}

Fault Fault::delayReply(std::uint8_t command, std::chrono::milliseconds delay) {
    Fault fault = make(FaultKind::DelayReply, command);
    fault.delay = delay;
    return fault;
}

Fault Fault::cutReply(std::uint8_t command) {
    return make(FaultKind::CutReply, command);
}

Fault Fault::strayBeforeReply(std::uint8_t command, std::vector<std::uint8_t> bytes) {
    Fault fault = make(FaultKind::StrayBeforeReply, command);
    fault.bytes = std::move(bytes);
    return fault;
}

Fault Fault::strayAfterReset(std::vector<std::uint8_t> bytes, std::chrono::milliseconds pause) {
    // The command is fixed because matches() turns down everything but 0xF1 for this kind;
    // narrowed to another command, the fault would never strike.
    Fault fault = make(FaultKind::StrayAfterReset, 0xF1);
    fault.bytes = std::move(bytes);
    fault.delay = pause;
    return fault;
}

Fault Fault::hangUp(std::uint8_t command) {
    return make(FaultKind::HangUp, command);
}

Fault& Fault::onCommand(std::uint8_t commandByte) {
    command = commandByte;
    return *this;
}

Fault& Fault::onAnyCommand() {
    command.reset();
    return *this;
}

Fault& Fault::withData(std::uint8_t dataByte) {
    data = dataByte;
    return *this;
}

Fault& Fault::nthMatch(int n) {
    // The bridge lets matches pass until their count reaches nth: with 3, two commands go by and
    // the third is struck. Values below 1 count as 1, the first match.
    nth = n < 1 ? 1 : n;
    return *this;
}

Fault& Fault::repeat(int count) {
    // Zero means without limit, since the bridge keeps a fault with times 0 armed for good. A
    // negative count becomes 0 and so is unlimited too.
    times = count < 0 ? 0 : count;
    return *this;
}

bool Fault::matches(std::uint8_t commandByte, std::optional<std::uint8_t> dataByte) const {
    const bool isSend = commandByte == 0x90 || commandByte == 0x91;
    // Without a command filter, a NackByte fault fits both 0x90 and 0x91 but no other command.
    if (kind == FaultKind::NackByte && !isSend) return false;
    if (kind == FaultKind::StrayAfterReset && commandByte != 0xF1) return false;
    if (command && *command != commandByte) return false;
    // A data filter rules out commands that carry no data byte. With data 0x55, the send 0x90 0x55
    // matches and 0x90 0x56 does not.
    if (data && (!isSend || dataByte != data)) return false;
    return true;
}

std::string Fault::describe() const {
    std::string name;
    switch (kind) {
        case FaultKind::NackByte:
            name = "not acknowledged";
            break;
        case FaultKind::FailStatus:
            name = "status " + SimulatedBridge::hex(status);
            break;
        case FaultKind::NoReply:
            name = "no reply";
            break;
        case FaultKind::DelayReply:
            name = "reply delayed " + std::to_string(delay.count()) + " ms";
            break;
        case FaultKind::CutReply:
            name = "reply cut after its first byte";
            break;
        case FaultKind::StrayBeforeReply:
            name = "stray bytes before the reply";
            break;
        case FaultKind::StrayAfterReset:
            name = "stray bytes after the reset";
            break;
        case FaultKind::HangUp:
            name = "line hung up";
            break;
    }
    return "fault: " + name;
}

}  // namespace kalo::sim

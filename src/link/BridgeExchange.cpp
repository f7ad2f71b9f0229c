#include "link/BridgeExchange.h"

#include <thread>

#include "kalo/ExchangeObserver.h"
#include "legacy/frmVantor.h"
#include "link/BridgeCommands.h"
#include "support/Trap.h"

namespace kalo {

namespace {
// The observer of the exchanges on the calling thread's shared port.
thread_local ExchangeObserver observer;
}  // namespace

void SetExchangeObserver(ExchangeObserver newObserver) {
    observer = std::move(newObserver);
}

}  // namespace kalo

namespace kalo::detail {

namespace {

// Waits for one reply byte inside the armed window and reads it. A byte already waiting is taken
// even when the window has just run out: the wait looks for a byte (once more after the
// deadline) before the timer is looked at. A window run out leaves the next exchange to wait for
// the line to be quiet first (LateReplies).
std::uint8_t awaitReplyByte(frmVantor& form) {
    while (!form.MSComm1.WaitForInput(form.tmrCommunicationsTimeout.Deadline())) {
        if (!form.tmrCommunicationsTimeout.Enabled()) {
            form.lateReplies.replyWindowRanOut();
            raise(SERIAL_COMMUNICATION_TIMEOUT);
        }
    }
    return form.MSComm1.Input();
}

}  // namespace

void StartCommunicationsTimeoutTimer(frmVantor& link) {
    trap("clsVantor_v100: StartCommunicationsTimeoutTimer", [&] {
        auto& timer = link.tmrCommunicationsTimeout;
        timer.Enabled(false);
        timer.Interval(kReplyWindow);
        timer.Enabled(true);
    });
}

void discardInput(frmVantor& link) {
    link.MSComm1.InBufferCount(0);
}

namespace {

// The exchange itself; `record`, when given, collects the reply bytes as they are read.
std::uint8_t exchange(frmVantor& form, const BridgeCommand& command, std::uint8_t dataByte,
                      ExchangeRecord* record) {
    form.lateReplies.settle(form.MSComm1);
    form.MSComm1.InBufferCount(0);
    if (command.carriesDataByte) {
        // The command and its data byte go out back to back, handed to the device in one write.
        const std::uint8_t bytes[2] = {command.code, dataByte};
        form.MSComm1.Output(bytes, 2);
    } else {
        form.MSComm1.Output(command.code);
    }
    StartCommunicationsTimeoutTimer(form);

    std::uint8_t first = awaitReplyByte(form);
    if (record) record->reply[record->replyLength++] = first;
    if (!command.repliesWithStatus) return first;
    if (first != 0x00) raise(command.failure);
    if (!command.repliesWithData) return 0;
    std::uint8_t second = awaitReplyByte(form);
    if (record) record->reply[record->replyLength++] = second;
    return second;
}

void notify(const ExchangeObserver& observer, ExchangeRecord& record, Clock::time_point began,
            const Error* error) noexcept {
    record.duration = Clock::now() - began;
    record.error = error;
    clearErrors([&] { observer(record); });
}

// The bridge restarts after sending its PASS code and may talk while it does.
constexpr std::chrono::milliseconds kResetPause{250};

}  // namespace

std::uint8_t runExchange(frmVantor& link, const BridgeCommand& command, std::uint8_t dataByte,
                         const ExchangeObserver* observer) {
    if (!observer || !*observer) return exchange(link, command, dataByte, nullptr);

    ExchangeRecord record;
    record.command = command.code;
    record.hasDataByte = command.carriesDataByte;
    record.dataByte = command.carriesDataByte ? dataByte : 0;
    auto began = Clock::now();
    std::uint8_t result;
    try {
        result = exchange(link, command, dataByte, &record);
    } catch (const Error& e) {
        notify(*observer, record, began, &e);
        throw;
    }
    notify(*observer, record, began, nullptr);
    return result;
}

void resetBridgeFirmware(frmVantor& link, const ExchangeObserver* observer) {
    runExchange(link, commands::softwareReset, 0, observer);
    std::this_thread::sleep_for(kResetPause);
    discardInput(link);
}

std::uint8_t runSharedExchange(const BridgeCommand& command, std::uint8_t dataByte) {
    return runExchange(sharedForm(), command, dataByte, &observer);
}

const ExchangeObserver* sharedExchangeObserver() noexcept {
    return &observer;
}

void openBridgeLink(frmVantor& link, const std::string& devicePath) {
    // Modes and sizes are set before the port opens, the modem lines and buffer discards after;
    // the first step refused ends it.
    auto& port = link.MSComm1;
    port.Settings("115200,N,8,1");
    port.SThreshold(0);
    port.RThreshold(0);
    port.InputMode(1);
    port.Handshaking(0);
    port.EOFEnable(false);
    port.NullDiscard(false);
    port.InputLen(1);
    port.InBufferSize(16);
    port.OutBufferSize(16);
    port.DevicePath(devicePath);
    port.PortOpen(true);
    port.RTSEnable(true);
    port.DTREnable(true);
    port.InBufferCount(0);
    port.OutBufferCount(0);
}

}  // namespace kalo::detail

#include "link/BridgeExchange.h"

#include "errors/Trap.h"
#include "kalo/ExchangeObserver.h"
#include "link/frmVantor.h"

namespace kalo {

namespace {
thread_local ExchangeObserver observer;
}

void SetExchangeObserver(ExchangeObserver newObserver) {
    observer = std::move(newObserver);
}

}  // namespace kalo

namespace kalo::detail {

namespace {

// Waits for one reply byte inside the armed window and reads it. A byte already waiting is taken
// even when the window has just run out: the wait looks for a byte (once more after the
// deadline) before the timer is looked at.
std::uint8_t awaitReplyByte(frmVantor& form) {
    while (!form.MSComm1.WaitForInput(form.tmrCommunicationsTimeout.Deadline()))
        if (!form.tmrCommunicationsTimeout.Enabled()) raise(SERIAL_COMMUNICATION_TIMEOUT);
    return form.MSComm1.Input();
}

}  // namespace

void StartCommunicationsTimeoutTimer() {
    trap("clsVantor_v100: StartCommunicationsTimeoutTimer", [] {
        auto& timer = sharedForm().tmrCommunicationsTimeout;
        timer.Enabled(false);
        timer.Interval(kReplyWindow);
        timer.Enabled(true);
    });
}

void discardInput() {
    sharedForm().MSComm1.InBufferCount(0);
}

namespace {

// The exchange itself; `record`, when given, collects the reply bytes as they are read.
std::uint8_t exchange(const BridgeCommand& command, std::uint8_t dataByte, ExchangeRecord* record) {
    frmVantor& form = sharedForm();
    form.MSComm1.InBufferCount(0);
    if (command.carriesDataByte) {
        // The command and its data byte go out back to back, handed to the device in one write.
        const std::uint8_t bytes[2] = {command.code, dataByte};
        form.MSComm1.Output(bytes, 2);
    } else {
        form.MSComm1.Output(command.code);
    }
    StartCommunicationsTimeoutTimer();

    std::uint8_t first = awaitReplyByte(form);
    if (record) record->reply[record->replyLength++] = first;
    if (!command.repliesWithStatus) return first;
    if (first != 0x00) raise(command.failure);
    if (!command.repliesWithData) return 0;
    std::uint8_t second = awaitReplyByte(form);
    if (record) record->reply[record->replyLength++] = second;
    return second;
}

void notify(ExchangeRecord& record, Clock::time_point began, const Error* error) noexcept {
    record.duration = Clock::now() - began;
    record.error = error;
    clearErrors([&] { observer(record); });
}

}  // namespace

std::uint8_t runExchange(const BridgeCommand& command, std::uint8_t dataByte) {
    if (!observer) return exchange(command, dataByte, nullptr);

    ExchangeRecord record;
    record.command = command.code;
    record.hasDataByte = command.carriesDataByte;
    record.dataByte = command.carriesDataByte ? dataByte : 0;
    auto began = Clock::now();
    std::uint8_t result;
    try {
        result = exchange(command, dataByte, &record);
    } catch (const Error& e) {
        notify(record, began, &e);
        throw;
    }
    notify(record, began, nullptr);
    return result;
}

}  // namespace kalo::detail

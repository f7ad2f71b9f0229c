#include "link/BridgeExchange.h"

#include "errors/Trap.h"
#include "link/frmVantor.h"

namespace kalo::detail {

namespace {

// Waits for one reply byte inside the armed window and reads it. A byte already waiting is taken
// even when the window has just run out: the count is looked at before the timer.
std::uint8_t awaitReplyByte(frmVantor& form) {
    for (;;) {
        if (form.MSComm1.InBufferCount() != 0) break;
        if (!form.tmrCommunicationsTimeout.Enabled()) raise(SERIAL_COMMUNICATION_TIMEOUT);
        form.MSComm1.WaitForInput(form.tmrCommunicationsTimeout.Deadline());
    }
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

std::uint8_t runExchange(const BridgeCommand& command, std::uint8_t dataByte) {
    frmVantor& form = sharedForm();
    form.MSComm1.InBufferCount(0);
    form.MSComm1.Output(command.code);
    if (command.carriesDataByte) form.MSComm1.Output(dataByte);
    StartCommunicationsTimeoutTimer();

    std::uint8_t first = awaitReplyByte(form);
    if (!command.repliesWithStatus) return first;
    if (first != 0x00) raise(command.failure);
    if (!command.repliesWithData) return 0;
    return awaitReplyByte(form);
}

}  // namespace kalo::detail

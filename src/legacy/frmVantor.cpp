#include "legacy/frmVantor.h"

#include <string>

#include "support/Trap.h"

namespace kalo::detail {

namespace {

// The calling thread's holder. The pointer itself is trivially destructible, so it stays valid to
// the thread's very end; a library object at namespace scope, which ends after the thread's
// storage has been torn down, then finds it empty. The guard unloads the holder (closing the port)
// when the thread ends.
thread_local frmVantor* shared = nullptr;

struct HolderGuard {
    ~HolderGuard() {
        clearErrors([] { delete shared; });
        shared = nullptr;
    }
};
thread_local HolderGuard guard;

// The port an unloaded holder had open, for the error of the next operation on its successor,
// which knows only its own default port number.
thread_local std::string closedByUnload;

}  // namespace

frmVantor::frmVantor() : tmrCommunicationsTimeout([this] { tmrCommunicationsTimeout_Timer(); }) {
    Form_Load();
}

namespace {
void switchOff(CommunicationsTimeoutTimer& timer) {
    timer.Enabled(false);
    timer.Interval(kReplyWindow);
}
}  // namespace

void frmVantor::Form_Load() {
    trap("frmVantor: Form_Load", [&] { switchOff(tmrCommunicationsTimeout); });
}

void frmVantor::tmrCommunicationsTimeout_Timer() {
    trap("frmVantor: tmrCommunicationsTimeout_Timer", [&] { switchOff(tmrCommunicationsTimeout); });
}

void switchOffCommunicationsTimeout() {
    switchOff(sharedForm().tmrCommunicationsTimeout);
}

frmVantor& sharedForm() {
    if (!shared) {
        (void)&guard;  // make sure the guard exists on this thread, to unload at its end
        shared = new frmVantor();
        if (!closedByUnload.empty()) shared->MSComm1.RememberClosedPort(std::move(closedByUnload));
        closedByUnload.clear();
    }
    return *shared;
}

void unloadSharedForm() noexcept {
    frmVantor* form = shared;
    shared = nullptr;
    clearErrors([form] {
        if (form != nullptr && form->MSComm1.PortOpen())
            closedByUnload = "port " + std::to_string(form->MSComm1.CommPort()) + " (" +
                             form->MSComm1.DevicePath() + ")";
        delete form;
    });
}

}  // namespace kalo::detail

#include "link/frmVantor.h"

#include <memory>

#include "errors/Trap.h"

namespace kalo::detail {

namespace {
thread_local std::unique_ptr<frmVantor> shared;
}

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
    if (!shared) shared = std::make_unique<frmVantor>();
    return *shared;
}

void unloadSharedForm() noexcept {
    clearErrors([] { shared.reset(); });
}

}  // namespace kalo::detail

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

void frmVantor::Form_Load() {
    trap("frmVantor: Form_Load", [&] {
        tmrCommunicationsTimeout.Enabled(false);
        tmrCommunicationsTimeout.Interval(kReplyWindow);
    });
}

void frmVantor::tmrCommunicationsTimeout_Timer() {
    trap("frmVantor: tmrCommunicationsTimeout_Timer", [&] {
        tmrCommunicationsTimeout.Enabled(false);
        tmrCommunicationsTimeout.Interval(kReplyWindow);
    });
}

frmVantor& sharedForm() {
    if (!shared) shared = std::make_unique<frmVantor>();
    return *shared;
}

void unloadSharedForm() noexcept {
    clearErrors([] { shared.reset(); });
}

}  // namespace kalo::detail

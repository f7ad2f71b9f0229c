// The faults armed on the bridge, and the plan of what one command does on the line: the faults
// that strike it, and the bus's own outcome when none keeps it from being carried out.

#include <algorithm>
#include <mutex>
#include <optional>

#include "SimulatedBridgeImpl.h"

namespace kalo::sim {

SimulatedBridge::Impl::Plan SimulatedBridge::Impl::plan(std::uint8_t command, std::uint8_t data) {
    std::lock_guard<std::mutex> guard(*busMutex);
    const auto dataByte =
        detail::Bus::dataBytes(command) ? std::optional<std::uint8_t>(data) : std::nullopt;
    std::vector<const Fault*> strikes;
    for (auto& armed : faults) {
        if (!armed.armed() || !armed.fault.matches(command, dataByte)) continue;
        if (++armed.seen < armed.fault.nth) continue;
        ++armed.hits;
        strikes.push_back(&armed.fault);
    }
    Plan p;
    bool nack = false;
    const Fault* failure = nullptr;
    for (const Fault* f : strikes) {
        p.notes += " [" + f->describe() + "]";
        switch (f->kind) {
            case FaultKind::HangUp:
                p.hangUp = true;
                break;
            case FaultKind::FailStatus:
                failure = f;
                break;
            case FaultKind::NackByte:
                nack = true;
                break;
            case FaultKind::NoReply:
                p.noReply = true;
                break;
            case FaultKind::CutReply:
                p.cut = true;
                break;
            case FaultKind::DelayReply:
                p.delay = std::max(p.delay, f->delay);
                break;
            case FaultKind::StrayBeforeReply:
                p.strayBefore.insert(p.strayBefore.end(), f->bytes.begin(), f->bytes.end());
                break;
            case FaultKind::StrayAfterReset:
                p.strayAfterReset = true;
                p.resetPause = std::max(p.resetPause, f->delay);
                p.strayAfter.insert(p.strayAfter.end(), f->bytes.begin(), f->bytes.end());
                break;
        }
    }
    ++served;
    if (p.hangUp) {
        p.outcome.description = "line hung up instead of answering";
        return p;
    }
    if (failure != nullptr) {
        p.outcome.reply = detail::Bus::failedReply(command, failure->status);
        p.outcome.description = "not carried out";
    } else {
        p.outcome = bus.execute(command, data, nack);
        // Only the NACK note says more than the bus's own description.
    }
    if (command != 0xF1 || p.outcome.reply.front() != kStatusPass) p.strayAfterReset = false;
    return p;
}

int SimulatedBridge::inject(Fault fault) {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    const int id = impl_->nextFaultId++;
    impl_->faults.push_back({id, std::move(fault)});
    return id;
}

int SimulatedBridge::faultHits(int id) const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    for (const auto& armed : impl_->faults) {
        if (armed.id == id) return armed.hits;
    }
    return 0;
}

bool SimulatedBridge::faultArmed(int id) const {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    for (const auto& armed : impl_->faults) {
        if (armed.id == id) return armed.armed();
    }
    return false;
}

void SimulatedBridge::clearFaults() {
    std::lock_guard<std::mutex> guard(*impl_->busMutex);
    impl_->faults.clear();
}

}  // namespace kalo::sim

#include "cabi/HandleRegistry.h"

#include <utility>

namespace kalo::cabi {

namespace {

// Tokens look like no pointer a program would hold by accident: odd, and well away from 0.
constexpr std::uintptr_t kTokenBase = 0x4B410001;  // "KA", then the count
constexpr std::uintptr_t kTokenStep = 2;

std::uintptr_t tokenOf(kalo_bridge* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

kalo_bridge* HandleRegistry::add(std::shared_ptr<OpenBridge> bridge) {
    std::lock_guard lock(mutex_);
    const std::uintptr_t token = kTokenBase + kTokenStep * next_++;
    open_.emplace(token, std::move(bridge));
    return reinterpret_cast<kalo_bridge*>(token);
}

std::shared_ptr<OpenBridge> HandleRegistry::find(kalo_bridge* handle) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(tokenOf(handle));
    return it == open_.end() ? nullptr : it->second;
}

void HandleRegistry::remove(kalo_bridge* handle) noexcept {
    std::shared_ptr<OpenBridge> closing;
    {
        std::lock_guard lock(mutex_);
        auto it = open_.find(tokenOf(handle));
        if (it == open_.end()) return;
        closing = std::move(it->second);
        open_.erase(it);
    }
    // Closed here, outside the lock, so other handles are not held up by this port's close.
}

HandleRegistry& handles() {
    // Never destroyed: a bridge left open at exit is not closed from a static destructor, which
    // could run after the link's own statics are gone.
    static auto* registry = new HandleRegistry;
    return *registry;
}

}  // namespace kalo::cabi

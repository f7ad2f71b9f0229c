#include "kalo_sim/ChipAddress.h"

#include <tuple>

#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim {

std::string ChipAddress::text() const {
    if (!mux) return SimulatedBridge::hex(address);
    return SimulatedBridge::hex(*mux) + "/" + std::to_string(channel) + "/" +
           SimulatedBridge::hex(address);
}

std::strong_ordering ChipAddress::operator<=>(const ChipAddress& other) const {
    // A chip on the bridge's segment sorts as (its address, before every channel).
    auto key = [](const ChipAddress& a) {
        return std::make_tuple(a.mux.value_or(a.address), a.mux ? a.channel + 1 : 0, a.address);
    };
    return key(*this) <=> key(other);
}

}  // namespace kalo::sim

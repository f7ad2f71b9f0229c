#pragma once

// The bench the tool is made for, as the simulator declares it (kalo::sim::defaultBench()):
// which chip sits at which address. The chip commands' default addresses, the chips `kalo serve`
// reads and the chips a web panel shows first come from it.

#include <cstdint>
#include <string>
#include <vector>

#include "kalo/chips/Catalog.h"
#include "kalo_poll/PolledChip.h"

namespace kalo::sim {
class SimulatedBridge;
}

namespace kalo::tool {

/// The chips of the bench, in its order.
std::vector<kalo::poll::PolledChip> layoutChips();
/// The chips of a simulated bridge as it was made (`--sim-chip`, else the default bench): those
/// on its own segment that the catalog knows, in address order. Without one, layoutChips().
std::vector<kalo::poll::PolledChip> layoutChips(const kalo::sim::SimulatedBridge* simulated);

/// Where the bench has a chip of `type`, else the type's default address.
std::uint8_t benchAddress(const kalo::chips::ChipType& type);

/// "DS1631@0x48, DS1775@0x49, ..., and a 24xx00 at 0x50..0x57": the bench in words.
std::string layoutWords();

}  // namespace kalo::tool

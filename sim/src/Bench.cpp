#include "kalo_sim/Bench.h"

namespace kalo::sim {

std::span<const PlacedChip> defaultBench() noexcept {
    static constexpr PlacedChip kBench[] = {
        {"ds1631", 0x48},   {"ds1775", 0x49},   {"ads1100", 0x4A},
        {"mcp23016", 0x20}, {"pcf8574a", 0x38}, {"24xx00", 0x50},
    };
    return kBench;
}

}  // namespace kalo::sim

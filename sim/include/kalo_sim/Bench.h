#pragma once

// The simulated bench: which chip sits at which address when nothing else is asked for. Declared
// once, here, for the simulator (Builder::withDefaultChips(), kalo-sim's default population) and
// for the front ends that are made for this bench (the kalo tool's default addresses, the chips
// `kalo serve` reads, the chip a web panel shows first at an address).

#include <cstdint>
#include <span>
#include <string_view>

namespace kalo::sim {

struct PlacedChip {
    std::string_view type;  ///< as makeChip() takes it
    std::uint8_t address;
};

/// DS1631@0x48, DS1775@0x49, ADS1100@0x4A, MCP23016@0x20, PCF8574A@0x38 and the 24xx00 at 0x50
/// (which answers at all of 0x50..0x57, where nothing else sits).
std::span<const PlacedChip> defaultBench() noexcept;

}  // namespace kalo::sim

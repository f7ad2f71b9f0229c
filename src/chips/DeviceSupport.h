#pragma once

// What every chip type's ChipDevice (the catalogue's view of a driver) does alike: being opened
// from the type's `open`, and telling which of a reading's values were asked for.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kalo/chips/Chip.h"

namespace kalo::chips::detail {

/// ChipType::open for a device class constructed from the bus and the address.
template <class Device>
std::unique_ptr<ChipDevice> makeDevice(ChipBus& bus, std::uint8_t address) {
    return std::make_unique<Device>(bus, address);
}

/// Whether a reading asks for the value `name`: one that names no values asks for all.
inline bool wanted(const ReadOptions& options, std::string_view name) {
    return options.values.empty() ||
           std::find(options.values.begin(), options.values.end(), name) != options.values.end();
}

}  // namespace kalo::chips::detail

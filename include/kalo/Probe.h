#pragma once
// Whether a chip answers at an address, on any I2cBus, as i2cdetect asks: the one probing method
// of the library, behind Bridge::scan, `kalo scan`, the web panel's map and Python's scans.
#include <cstdint>
#include <vector>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"

namespace kalo {

/// How a probe asks whether a chip answers at an address.
enum class ProbeMethod {
    /// i2cdetect's default: a receive byte at 0x30..0x37 and 0x50..0x5F (EEPROMs, and chips a
    /// quick write could change), a quick write everywhere else.
    Auto,
    QuickWrite,   ///< START, address with the write bit, STOP
    ReceiveByte,  ///< START, address with the read bit, one byte received and NACKed, STOP
};

/// True when a chip acknowledges `address`; false when nothing does (an address NACK). Every
/// other failure (the port gone, no reply from the bridge) throws, so an unplugged adapter never
/// looks like an empty bus.
KALO_EXPORT bool probe(I2cBus& bus, std::uint8_t address, ProbeMethod method = ProbeMethod::Auto);

/// The addresses in [first, last] (within 0x00..0x7F) that answer a probe, in order.
KALO_EXPORT std::vector<std::uint8_t> scan(I2cBus& bus, std::uint8_t first = 0x08,
                                           std::uint8_t last = 0x77,
                                           ProbeMethod method = ProbeMethod::Auto);

}  // namespace kalo

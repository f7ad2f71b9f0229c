#pragma once
// The few operations a chip driver needs from a bus. Drivers see only this; it is implemented
// once over any kalo::I2cBus (busOn) with the bus's failure policy, and once inside the library
// over the calling thread's shared port with the legacy classes' policy.
#include <cstdint>
#include <memory>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"

namespace kalo::chips {

class KALO_EXPORT ChipBus {
  public:
    virtual ~ChipBus() = default;

    /// START, the write address, `bytes`, STOP.
    virtual void write(std::uint8_t address, std::span<const std::uint8_t> bytes) = 0;
    /// START, the read address, `into.size()` bytes (the last one NACKed), STOP.
    virtual void read(std::uint8_t address, std::span<std::uint8_t> into) = 0;
    /// START, write address, `out`, REPEATED START, read address, `into`, STOP.
    virtual void writeRead(std::uint8_t address, std::span<const std::uint8_t> out,
                           std::span<std::uint8_t> into) = 0;
    /// Waits for a chip in its internal write cycle to acknowledge its address again (acknowledge
    /// polling), for a bounded time; throws when it never does.
    virtual void awaitWriteCycle(std::uint8_t address) = 0;
};

/// The chip operations over a transaction-level bus: each call one transaction, a STOP after a
/// failure, failures as the bus reports them (the TRANSFER_* numbers); acknowledge polling with
/// quick writes, the kernel's way, bounded.
KALO_EXPORT std::unique_ptr<ChipBus> busOn(kalo::I2cBus& bus);

}  // namespace kalo::chips

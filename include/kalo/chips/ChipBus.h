#pragma once
// The few operations a chip driver needs from a bus. Drivers see only this; it is implemented
// once over any kalo::I2cBus (busOn) with the bus's failure policy, and once inside the library
// over the calling thread's shared port with the legacy classes' policy.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"

namespace kalo::chips {

/// How long a chip in its internal write cycle (an EEPROM) is polled for its acknowledge before
/// the wait gives up: well past the longest write cycle of the chips driven (4 ms).
inline constexpr std::chrono::milliseconds kWriteCycleLimit{100};

/// Whether a command byte's acknowledge counts.
enum class CommandAcknowledge {
    Required,  ///< a NACK of the command byte is a failure, as for any byte
    Ignored,   ///< the chip may act on the command (a reset) before it acknowledges it
};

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
    /// START, the write address, one command byte, STOP. The address must be acknowledged
    /// whatever `acknowledge` says.
    virtual void command(std::uint8_t address, std::uint8_t command,
                         CommandAcknowledge acknowledge) = 0;
    /// Waits for a chip in its internal write cycle to acknowledge its address again (acknowledge
    /// polling), for kWriteCycleLimit from the first poll; throws when a poll begun after that
    /// is not acknowledged either.
    virtual void awaitWriteCycle(std::uint8_t address) = 0;
};

/// The chip operations over a transaction-level bus: each call one transaction, a STOP after a
/// failure, failures as the bus reports them (the TRANSFER_* numbers); acknowledge polling with
/// quick writes a millisecond apart, the kernel's way, for at most kWriteCycleLimit (one-byte
/// reads on an adapter that refuses messages without bytes).
KALO_EXPORT std::unique_ptr<ChipBus> busOn(kalo::I2cBus& bus);

}  // namespace kalo::chips

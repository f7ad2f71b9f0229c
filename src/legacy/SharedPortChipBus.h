#pragma once

// The chip operations over the calling thread's shared port, with the legacy classes' policy:
// every byte sent with the slave-acknowledge check, a NACK answered by BusReset (which ends in a
// STOP of its own) and SLAVE_DID_NOT_ACKNOWLEDGE, a failed primitive passed on with nothing more
// sent, and a write cycle waited for by back-to-back REPEATED STARTs. The error's source is
// filled in by the legacy operation that called.

#include <cstdint>
#include <span>

#include "kalo/chips/ChipBus.h"
#include "kalo/clsVantor_v100.h"

namespace kalo::detail {

class SharedPortChipBus final : public chips::ChipBus {
  public:
    /// Runs on `busMaster`, the legacy driver's own bus master; holds no state of its own, so a
    /// driver makes one per operation.
    explicit SharedPortChipBus(clsVantor_v100& busMaster) noexcept : bus_(busMaster) {}

    void write(std::uint8_t address, std::span<const std::uint8_t> bytes) override;
    void read(std::uint8_t address, std::span<std::uint8_t> into) override;
    void writeRead(std::uint8_t address, std::span<const std::uint8_t> out,
                   std::span<std::uint8_t> into) override;
    void command(std::uint8_t address, std::uint8_t command,
                 chips::CommandAcknowledge acknowledge) override;
    /// Polls with REPEATED START and the write address, back to back, until the chip
    /// acknowledges, then sends STOP. Gives up after chips::kWriteCycleLimit with BusReset and
    /// SLAVE_DID_NOT_ACKNOWLEDGE, so a chip that never answers again cannot hang the caller.
    void awaitWriteCycle(std::uint8_t address) override;

  private:
    void receive(std::span<std::uint8_t> into);

    clsVantor_v100& bus_;
};

}  // namespace kalo::detail

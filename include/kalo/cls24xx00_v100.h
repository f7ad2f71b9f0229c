#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "kalo/Export.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/clsVantor_v100.h"

namespace kalo {

/// One 24xx00 serial EEPROM of 16 bytes at the fixed 7-bit address 0x50 (address bytes 0xA0 to
/// write, 0xA1 to read). Only the low four bits of a byte address count: 0x13 is byte 0x03.
///
///   Byte_Read   START, 0xA0, word address, REPEATED START, 0xA1, one byte with master NACK,
///               STOP (a random read)
///   Byte_Write  START, 0xA0, word address, data, STOP; then acknowledge polling while the chip
///               runs its write cycle (at most 4 ms): REPEATED START and 0xA0 again and again,
///               with no pause, until the chip acknowledges; then STOP
///
/// Polling gives up when the chip has not acknowledged within AcknowledgePollingLimit (100 ms) of
/// the STOP that started the write cycle: the bus is reset and SLAVE_DID_NOT_ACKNOWLEDGE raised,
/// so a chip that was removed, broken or write-protected cannot hang the caller.
///
/// Any other byte the chip does not acknowledge also resets the bus (BusReset) and raises
/// SLAVE_DID_NOT_ACKNOWLEDGE; the bus master's errors pass through unchanged. Every error's
/// source is "cls24xx00_v100: Byte_Read" or "cls24xx00_v100: Byte_Write".
///
/// Destroying an instance closes the shared port for every object on this thread.
class KALO_EXPORT cls24xx00_v100 {
  public:
    /// How long Byte_Write polls for the end of the write cycle before it gives up.
    static constexpr std::chrono::milliseconds AcknowledgePollingLimit = chips::kWriteCycleLimit;

    cls24xx00_v100();
    ~cls24xx00_v100();
    cls24xx00_v100(const cls24xx00_v100&) = delete;
    cls24xx00_v100& operator=(const cls24xx00_v100&) = delete;

    /// Reads the byte at `bytAddress` And 0x0F.
    std::uint8_t Byte_Read(std::uint8_t bytAddress);

    /// Writes `bytDataByte` at `bytAddress` And 0x0F and returns once the chip has finished
    /// writing it (acknowledged a poll).
    void Byte_Write(std::uint8_t bytAddress, std::uint8_t bytDataByte);

  private:
    std::uint8_t bytWriteAddress = 0xA0;
    std::uint8_t bytReadAddress = 0xA1;
    std::unique_ptr<clsVantor_v100> objBusMaster;
};

}  // namespace kalo

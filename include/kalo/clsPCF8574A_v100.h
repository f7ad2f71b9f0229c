#pragma once

#include <cstdint>
#include <memory>

#include "kalo/Export.h"
#include "kalo/clsVantor_v100.h"

namespace kalo {

/// One PCF8574A 8-bit quasi-bidirectional I/O expander at 7-bit address 0x38..0x3F (default
/// 0x38). The chip has one port byte and no command byte:
///   read   START, read address, one byte answered with master NACK, STOP
///   write  START, write address, the byte, STOP
/// A pin whose latch is 1 is pulled high weakly and reads its external level, so write 1 to a
/// pin you want to read. Nothing is cached: every read goes to the chip.
///
/// A byte the chip does not acknowledge resets the bus (BusReset) and raises
/// SLAVE_DID_NOT_ACKNOWLEDGE; the bus master's errors pass through unchanged. Every error's
/// source is "clsPCF8574A_v100: " and the property procedure called.
///
/// Destroying an instance closes the shared port for every object on this thread.
class KALO_EXPORT clsPCF8574A_v100 {
  public:
    clsPCF8574A_v100();
    ~clsPCF8574A_v100();
    clsPCF8574A_v100(const clsPCF8574A_v100&) = delete;
    clsPCF8574A_v100& operator=(const clsPCF8574A_v100&) = delete;

    /// The chip's 7-bit address. No bus traffic.
    std::uint8_t DeviceAddress() const;
    /// Selects the chip for the next access; ILLEGAL_DEVICE_ADDRESS outside 0x38..0x3F, keeping
    /// the previous address. No bus traffic.
    void DeviceAddress(std::uint8_t value);

    /// Reads the port's pin levels.
    std::uint8_t PCF8574A_Port();
    /// Writes the port latch, every bit as given.
    void PCF8574A_Port(std::uint8_t value);

  private:
    std::uint8_t bytDeviceAddress = 0x38;
    std::uint8_t bytReadAddress = 0x71;
    std::uint8_t bytWriteAddress = 0x70;
    std::unique_ptr<clsVantor_v100> objBusMaster;
};

}  // namespace kalo

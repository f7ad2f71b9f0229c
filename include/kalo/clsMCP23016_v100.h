#pragma once

#include <cstdint>
#include <memory>

#include "kalo/Export.h"
#include "kalo/clsVantor_v100.h"

namespace kalo {

/// One MCP23016 16-bit I/O expander (ports 0 and 1) at 7-bit address 0x20..0x27 (default 0x20).
///
/// Each register property is one complete transaction and nothing is cached:
///   write  START, write address, register address, value, STOP
///   read   START, write address, register address, REPEATED START, read address,
///          one byte answered with master NACK, STOP
/// Values pass through unchanged; their meaning is the chip's (IODIR bit 1 = input, 0 = output;
/// GP reads the pins and writes the output latch; IPOL inverts inputs; INTCAP holds the port as
/// captured at the last input change).
///
/// A byte the chip does not acknowledge resets the bus (BusReset) and raises
/// SLAVE_DID_NOT_ACKNOWLEDGE; the bus master's errors pass through unchanged. Every error's
/// source is "clsMCP23016_v100: Property Get ..." or "... Property Let ..." and the register.
///
/// Destroying an instance closes the shared port for every object on this thread.
class KALO_EXPORT clsMCP23016_v100 {
  public:
    clsMCP23016_v100();
    ~clsMCP23016_v100();
    clsMCP23016_v100(const clsMCP23016_v100&) = delete;
    clsMCP23016_v100& operator=(const clsMCP23016_v100&) = delete;

    /// The chip's 7-bit address. No bus traffic.
    std::uint8_t DeviceAddress() const;
    /// Selects the chip for the next access; ILLEGAL_DEVICE_ADDRESS outside 0x20..0x27, keeping
    /// the previous address. No bus traffic.
    void DeviceAddress(std::uint8_t value);

    std::uint8_t Register_IOCON0();  ///< register 0x0A, expander control
    void Register_IOCON0(std::uint8_t value);
    std::uint8_t Register_IOCON1();  ///< register 0x0B, expander control
    void Register_IOCON1(std::uint8_t value);
    void Register_GP0(std::uint8_t value);  ///< register 0x00, port 0
    std::uint8_t Register_GP0();
    void Register_GP1(std::uint8_t value);  ///< register 0x01, port 1
    std::uint8_t Register_GP1();
    std::uint8_t Register_INTCAP0();  ///< register 0x08, read-only
    std::uint8_t Register_INTCAP1();  ///< register 0x09, read-only
    std::uint8_t Register_IODIR0();   ///< register 0x06, port 0 direction
    void Register_IODIR0(std::uint8_t value);
    std::uint8_t Register_IODIR1();  ///< register 0x07, port 1 direction
    void Register_IODIR1(std::uint8_t value);
    std::uint8_t Register_IPOL0();  ///< register 0x04, port 0 input polarity
    void Register_IPOL0(std::uint8_t value);
    std::uint8_t Register_IPOL1();  ///< register 0x05, port 1 input polarity
    void Register_IPOL1(std::uint8_t value);
    std::uint8_t Register_OLAT0();  ///< register 0x02, port 0 output latch
    void Register_OLAT0(std::uint8_t value);
    std::uint8_t Register_OLAT1();  ///< register 0x03, port 1 output latch
    void Register_OLAT1(std::uint8_t value);

  private:
    void GenericRegister_Write(std::int32_t registerAddress, std::uint8_t value);
    std::uint8_t GenericRegister_Read(std::int32_t registerAddress);

    std::uint8_t bytDeviceAddress = 0x20;
    std::uint8_t bytReadAddress = 0x41;
    std::uint8_t bytWriteAddress = 0x40;
    std::unique_ptr<clsVantor_v100> objBusMaster;
};

}  // namespace kalo

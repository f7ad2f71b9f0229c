#pragma once

// The SMBus transfers, built as I2C transactions on any I2cBus (a Bridge, for one). With PEC on,
// each transfer carries the packet error code (CRC-8, polynomial 0x07, over every byte on the
// wire including the address bytes), computed and checked here.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   kalo::SMBus smbus(bridge);
//   std::uint16_t raw = smbus.readWordData(0x48, 0x00);

#include <cstdint>
#include <span>
#include <vector>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"

namespace kalo {

/// CRC-8 with polynomial x^8 + x^2 + x + 1 (0x07), initial value `crc`, as SMBus's PEC.
KALO_EXPORT std::uint8_t smbusPec(std::span<const std::uint8_t> bytes,
                                  std::uint8_t crc = 0) noexcept;

class KALO_EXPORT SMBus {
  public:
    explicit SMBus(I2cBus& bus, bool pec = false) noexcept : bus_(&bus), pec_(pec) {}

    bool pec() const noexcept { return pec_; }
    void pec(bool on) noexcept { pec_ = on; }

    /// The address alone, with the read bit or the write bit (`read`), no data.
    void writeQuick(std::uint8_t address, bool read = false);
    std::uint8_t receiveByte(std::uint8_t address);
    void sendByte(std::uint8_t address, std::uint8_t value);
    std::uint8_t readByteData(std::uint8_t address, std::uint8_t command);
    void writeByteData(std::uint8_t address, std::uint8_t command, std::uint8_t value);
    /// Words are little-endian on the wire: the low byte first.
    std::uint16_t readWordData(std::uint8_t address, std::uint8_t command);
    void writeWordData(std::uint8_t address, std::uint8_t command, std::uint16_t value);
    std::uint16_t processCall(std::uint8_t address, std::uint8_t command, std::uint16_t value);
    /// A block whose length the chip sends first (1..32 bytes).
    std::vector<std::uint8_t> readBlockData(std::uint8_t address, std::uint8_t command);
    /// Sends the length, then the bytes (0..32).
    void writeBlockData(std::uint8_t address, std::uint8_t command,
                        std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> blockProcessCall(std::uint8_t address, std::uint8_t command,
                                               std::span<const std::uint8_t> bytes);
    /// I2C block transfers: a fixed number of bytes (1..32) and no length byte on the wire.
    std::vector<std::uint8_t> readI2cBlockData(std::uint8_t address, std::uint8_t command,
                                               std::size_t length);
    void writeI2cBlockData(std::uint8_t address, std::uint8_t command,
                           std::span<const std::uint8_t> bytes);

  private:
    I2cBus* bus_;
    bool pec_;
};

}  // namespace kalo

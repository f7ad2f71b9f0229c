#pragma once

// The SMBus transfers, built as I2C transactions on any I2cBus (a Bridge, for one), the way the
// kernel builds them for an adapter that speaks plain I2C. One entry point, xfer(), takes them in
// the kernel's own shape (direction, command, size, the i2c_smbus_data union), so that the bus
// server hands i2c-dev's requests straight to it; the typed methods are each one call of it.
// With PEC on, each transfer carries the packet error code (CRC-8, polynomial 0x07, over every
// byte on the wire including the address bytes), computed and checked here.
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

/// The kernel's SMBus transfer sizes (I2C_SMBUS_QUICK ... I2C_SMBUS_I2C_BLOCK_DATA), with its
/// numbers. 6, I2C_SMBUS_I2C_BLOCK_BROKEN, is an i2c-dev compatibility form of I2cBlockData that
/// i2c-dev rewrites before the transfer, and not a size of its own.
enum class SmbusSize : std::uint32_t {
    Quick = 0,
    Byte = 1,
    ByteData = 2,
    WordData = 3,
    ProcCall = 4,
    BlockData = 5,
    BlockProcCall = 7,
    I2cBlockData = 8,
};

/// I2C_SMBUS_WRITE and I2C_SMBUS_READ.
enum class SmbusDirection : std::uint8_t {
    Write = 0,
    Read = 1,
};

/// The kernel's union i2c_smbus_data, with its layout: the byte, the word (host order; on the
/// wire the low byte goes first), or a block whose first byte is its length (at most 32), with
/// room for one more.
union SmbusData {
    std::uint8_t byte;
    std::uint16_t word;
    std::uint8_t block[kSmbusBlockMax + 2];
};
static_assert(sizeof(SmbusData) == kSmbusBlockMax + 2);

class KALO_EXPORT SMBus {
  public:
    explicit SMBus(I2cBus& bus, bool pec = false) noexcept : bus_(&bus), pec_(pec) {}

    bool pec() const noexcept { return pec_; }
    void pec(bool on) noexcept { pec_ = on; }

    /// One transfer as the kernel's i2c_smbus_xfer() makes it of I2C messages: `data` carries
    /// what is written (the byte, the word, block[0] and the block) and receives what is read.
    /// Byte writes send `command` alone; ProcCall and BlockProcCall write, then read, whatever
    /// `direction` says. PEC is added and checked on every size but Quick and I2cBlockData, as
    /// the kernel does. An I2C block read reads block[0] bytes (0..32) into block[1...].
    /// Throws kalo::Error: TRANSFER_INVALID_REQUEST for a direction or size the kernel does not
    /// know or a block above 32 bytes (before the bus is touched), TRANSFER_BAD_BLOCK_LENGTH for
    /// a block length from the chip outside 1..32, TRANSFER_PEC_MISMATCH, and the bus's own.
    void xfer(std::uint8_t address, SmbusDirection direction, std::uint8_t command, SmbusSize size,
              SmbusData& data);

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

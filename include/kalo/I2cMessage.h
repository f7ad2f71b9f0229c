#pragma once

// One message of an I2C transaction, as Linux's i2c-dev defines it (struct i2c_msg): an address,
// flags and a buffer. The flag values are the kernel's, so a message from i2c-dev maps onto this
// one without translation.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kalo {

struct I2cMessage {
    /// The message reads from the chip; without it the message writes the buffer.
    static constexpr std::uint16_t Read = 0x0001;
    /// A 10-bit address. Refused: the bridge addresses 7-bit chips only.
    static constexpr std::uint16_t TenBit = 0x0010;
    /// SMBus block read: the first byte received is the count of bytes that follow (1..32). The
    /// buffer must have room for the count, 32 bytes and `trailingBytes`; `data` is shortened to
    /// what arrived.
    static constexpr std::uint16_t ReceiveLength = 0x0400;
    /// A NACK from the chip on this message's address or bytes does not end the transaction.
    static constexpr std::uint16_t IgnoreNack = 0x1000;
    /// No START and no address before this message: its bytes continue the previous message in
    /// the same direction.
    static constexpr std::uint16_t NoStart = 0x4000;
    /// The flags above; i2c-dev's others (I2C_M_REV_DIR_ADDR, I2C_M_NO_RD_ACK, ...) mangle the
    /// protocol in ways the bridge cannot, and a message with one is refused.
    static constexpr std::uint16_t KnownFlags =
        Read | TenBit | ReceiveLength | IgnoreNack | NoStart;

    std::uint16_t address = 0;  ///< 7-bit address, 0x00..0x7F
    std::uint16_t flags = 0;
    /// Write: the bytes sent (never changed). Read: filled with the bytes received.
    std::span<std::uint8_t> data;
    /// ReceiveLength only: bytes read after the block (1 for a PEC byte).
    std::uint8_t trailingBytes = 0;

    bool isRead() const noexcept { return (flags & Read) != 0; }

    static I2cMessage write(std::uint16_t address, std::span<const std::uint8_t> bytes,
                            std::uint16_t flags = 0) noexcept {
        // A write message's bytes are only ever read; the span is mutable for the read case.
        return {address,
                static_cast<std::uint16_t>(flags & ~Read),
                {const_cast<std::uint8_t*>(bytes.data()), bytes.size()}};
    }
    static I2cMessage read(std::uint16_t address, std::span<std::uint8_t> into,
                           std::uint16_t flags = 0) noexcept {
        return {address, static_cast<std::uint16_t>(flags | Read), into};
    }
};

/// The longest block of an SMBus block transfer, and so of a ReceiveLength message's count.
inline constexpr std::size_t kSmbusBlockMax = 32;

/// The most messages one transaction has, as i2c-dev's I2C_RDWR takes them
/// (I2C_RDWR_IOCTL_MAX_MSGS); every bus refuses more.
inline constexpr std::size_t kMaxTransactionMessages = 42;

}  // namespace kalo

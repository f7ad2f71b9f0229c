#pragma once

// i2ctransfer's message descriptions, `{r|w}LENGTH[@ADDRESS] [DATA]...`, as one transaction of
// I2C messages, and its output.
//
//   w2@0x50 0x00 0x10 r4      write 0x00 0x10 to 0x50, then read 4 bytes from it
//   r?@0x0b                   an SMBus block read: the chip's first byte is the length
//   w8@0x50 0x00 0x10+        a data byte ending in = (repeat), + (count up), - (count down) or
//                             p (pseudo-random from it) fills the rest of the message

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kalo/I2cMessage.h"

namespace kalo::i2ctext {

/// The most messages in one transaction: the kernel's I2C_RDWR_IOCTL_MAX_MSGS, which i2ctransfer
/// and i2c-dev share, so that a transaction written here also runs on /dev/i2c-N.
inline constexpr std::size_t kMaxTransferMessages = 42;
/// The longest message: 8192 bytes, the most i2c-dev's I2C_RDWR takes, so that a transaction
/// written here also runs on /dev/i2c-N (i2ctransfer's own syntax would take 65535, which the
/// kernel then refuses); at the bridge's pace such a read already holds the bus for seconds.
inline constexpr std::size_t kMaxTransferLength = 8192;

struct TransferMessage {
    std::string desc;  ///< as written, "w2@0x50", for messages
    bool read = false;
    bool lengthFromChip = false;  ///< r?: an SMBus block read
    std::size_t length = 0;
    std::uint8_t address = 0;
    /// Write: the bytes to send. Read: filled by the transaction (see messagesOf()).
    std::vector<std::uint8_t> data;
};

/// Parses the words of a transaction. The address carries from one message to the next; the
/// first must have one. Addresses follow parseChipAddress(`allAddresses`). Throws ParseError.
std::vector<TransferMessage> parseTransfer(std::span<const std::string> words,
                                           bool allAddresses = false);
/// The same, from one line of words separated by spaces.
std::vector<TransferMessage> parseTransfer(const std::string& line, bool allAddresses = false);

/// The I2C messages of the transaction, their buffers in `specs` (reads get room for what they
/// read, r? for a whole block): `specs` must outlive them. After the transfer each read's data
/// is what arrived (see readBytes()).
std::vector<I2cMessage> messagesOf(std::vector<TransferMessage>& specs);

/// i2ctransfer's output after the transfer: each read's bytes on a line ("0x01 0x02"); with
/// `verbose`, every message ("msg 0: addr 0x50, write, len 1, buf 0x00").
std::string transferOutput(std::span<const I2cMessage> messages, bool verbose = false);

}  // namespace kalo::i2ctext

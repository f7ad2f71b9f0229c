#include "kalo/SMBus.h"

#include <array>
#include <cstdio>
#include <string>

#include "errors/Trap.h"

namespace kalo {

// CRC-8 with the polynomial x^8 + x^2 + x + 1, highest bit first. A message can be fed in pieces:
// pass 0 first, then the previous result; an empty span returns crc unchanged. From 0, the single
// byte 0x01 gives 0x07: seven shifts bring it to 0x80, and the eighth drops that bit and folds in
// 0x07.
std::uint8_t smbusPec(std::span<const std::uint8_t> bytes, std::uint8_t crc) noexcept {
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t addressByte(std::uint8_t address, bool read) {
    return static_cast<std::uint8_t>((address << 1) | (read ? 1 : 0));
}

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

void requireBlock(std::size_t size, std::size_t least, const char* what) {
    if (size < least || size > kSmbusBlockMax)
        detail::raise(TRANSFER_INVALID_REQUEST, std::string(what) + " of " + std::to_string(size) +
                                                    " bytes: it takes " + std::to_string(least) +
                                                    " to 32");
}

// One SMBus transfer: an optional write (command and data), then an optional read. With PEC the
// write carries the code of its bytes, and the read's last byte is the code of everything on the
// wire, checked here.
class Transfer {
  public:
    Transfer(I2cBus& bus, std::uint8_t address, bool pec)
        : bus_(bus), address_(address), pec_(pec) {}

    // Writes `bytes` and stops there (the PEC byte goes last).
    void write(Bytes bytes) {
        if (pec_) bytes.push_back(smbusPec(wireBytesOfWrite(bytes)));
        auto message = I2cMessage::write(address_, bytes);
        bus_.transfer({&message, 1});
    }

    // Writes `bytes` (possibly none: no write message), then reads `count` bytes, or a block whose
    // length the chip sends first; returns what was read, without the PEC byte.
    Bytes writeThenRead(const Bytes& bytes, std::size_t count, bool block) {
        std::array<std::uint8_t, 1 + kSmbusBlockMax + 1> buffer{};
        std::array<I2cMessage, 2> messages;
        std::size_t n = 0;
        if (!bytes.empty()) messages[n++] = I2cMessage::write(address_, bytes);
        std::size_t pecBytes = pec_ ? 1 : 0;
        if (block) {
            messages[n] = I2cMessage::read(address_, buffer, I2cMessage::ReceiveLength);
            messages[n].trailingBytes = static_cast<std::uint8_t>(pecBytes);
        } else {
            messages[n] = I2cMessage::read(address_, std::span(buffer).first(count + pecBytes));
        }
        I2cMessage& read = messages[n++];
        bus_.transfer(std::span(messages).first(n));

        std::span<const std::uint8_t> received = read.data;
        if (pec_) {
            Bytes wire = bytes.empty() ? Bytes{} : wireBytesOfWrite(bytes);
            wire.push_back(addressByte(address_, true));
            wire.insert(wire.end(), received.begin(), received.end() - 1);
            std::uint8_t expected = smbusPec(wire);
            if (received.back() != expected)
                detail::raise(TRANSFER_PEC_MISMATCH, "The packet error code from " + hex(address_) +
                                                         " was " + hex(received.back()) +
                                                         "; the bytes received give " +
                                                         hex(expected));
            received = received.first(received.size() - 1);
        }
        if (block) received = received.subspan(1);  // the length byte
        return {received.begin(), received.end()};
    }

  private:
    Bytes wireBytesOfWrite(const Bytes& bytes) const {
        Bytes wire{addressByte(address_, false)};
        wire.insert(wire.end(), bytes.begin(), bytes.end());
        return wire;
    }

    I2cBus& bus_;
    std::uint8_t address_;
    bool pec_;
};

std::uint16_t word(const Bytes& bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

Bytes withCommand(std::uint8_t command, std::span<const std::uint8_t> data,
                  bool lengthFirst = false) {
    Bytes bytes{command};
    if (lengthFirst) bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Bytes littleEndian(std::uint8_t command, std::uint16_t value) {
    return {command, static_cast<std::uint8_t>(value & 0xFF),
            static_cast<std::uint8_t>(value >> 8)};
}

}  // namespace

void SMBus::writeQuick(std::uint8_t address, bool read) {
    detail::trap("SMBus: writeQuick", [&] {
        I2cMessage message = read ? I2cMessage::read(address, {}) : I2cMessage::write(address, {});
        bus_->transfer({&message, 1});
    });
}

std::uint8_t SMBus::receiveByte(std::uint8_t address) {
    return detail::trap("SMBus: receiveByte", [&] {
        return Transfer(*bus_, address, pec_).writeThenRead({}, 1, false)[0];
    });
}

void SMBus::sendByte(std::uint8_t address, std::uint8_t value) {
    detail::trap("SMBus: sendByte", [&] { Transfer(*bus_, address, pec_).write({value}); });
}

std::uint8_t SMBus::readByteData(std::uint8_t address, std::uint8_t command) {
    return detail::trap("SMBus: readByteData", [&] {
        return Transfer(*bus_, address, pec_).writeThenRead({command}, 1, false)[0];
    });
}

void SMBus::writeByteData(std::uint8_t address, std::uint8_t command, std::uint8_t value) {
    detail::trap("SMBus: writeByteData", [&] {
        Transfer(*bus_, address, pec_).write({command, value});
    });
}

std::uint16_t SMBus::readWordData(std::uint8_t address, std::uint8_t command) {
    return detail::trap("SMBus: readWordData", [&] {
        return word(Transfer(*bus_, address, pec_).writeThenRead({command}, 2, false));
    });
}

void SMBus::writeWordData(std::uint8_t address, std::uint8_t command, std::uint16_t value) {
    detail::trap("SMBus: writeWordData",
                 [&] { Transfer(*bus_, address, pec_).write(littleEndian(command, value)); });
}

std::uint16_t SMBus::processCall(std::uint8_t address, std::uint8_t command, std::uint16_t value) {
    return detail::trap("SMBus: processCall", [&] {
        return word(
            Transfer(*bus_, address, pec_).writeThenRead(littleEndian(command, value), 2, false));
    });
}

std::vector<std::uint8_t> SMBus::readBlockData(std::uint8_t address, std::uint8_t command) {
    return detail::trap("SMBus: readBlockData", [&] {
        return Transfer(*bus_, address, pec_).writeThenRead({command}, 0, true);
    });
}

void SMBus::writeBlockData(std::uint8_t address, std::uint8_t command,
                           std::span<const std::uint8_t> bytes) {
    detail::trap("SMBus: writeBlockData", [&] {
        requireBlock(bytes.size(), 0, "A block write");
        Transfer(*bus_, address, pec_).write(withCommand(command, bytes, true));
    });
}

std::vector<std::uint8_t> SMBus::blockProcessCall(std::uint8_t address, std::uint8_t command,
                                                  std::span<const std::uint8_t> bytes) {
    return detail::trap("SMBus: blockProcessCall", [&] {
        requireBlock(bytes.size(), 1, "A block process call");
        return Transfer(*bus_, address, pec_)
            .writeThenRead(withCommand(command, bytes, true), 0, true);
    });
}

std::vector<std::uint8_t> SMBus::readI2cBlockData(std::uint8_t address, std::uint8_t command,
                                                  std::size_t length) {
    return detail::trap("SMBus: readI2cBlockData", [&] {
        requireBlock(length, 1, "An I2C block read");
        // I2C block transfers carry no PEC, as on Linux.
        return Transfer(*bus_, address, false).writeThenRead({command}, length, false);
    });
}

void SMBus::writeI2cBlockData(std::uint8_t address, std::uint8_t command,
                              std::span<const std::uint8_t> bytes) {
    detail::trap("SMBus: writeI2cBlockData", [&] {
        requireBlock(bytes.size(), 0, "An I2C block write");
        Transfer(*bus_, address, false).write(withCommand(command, bytes));
    });
}

}  // namespace kalo

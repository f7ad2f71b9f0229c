#include "kalo/SMBus.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "support/Trap.h"

namespace kalo {

std::uint8_t smbusPec(std::span<const std::uint8_t> bytes, std::uint8_t crc) noexcept {
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

namespace {

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

[[noreturn]] void invalid(const std::string& why) {
    detail::raise(TRANSFER_INVALID_REQUEST, why);
}

void requireBlockLength(std::size_t length, std::size_t least, const char* what) {
    if (length < least || length > kSmbusBlockMax)
        invalid(std::string(what) + " of " + std::to_string(length) + " bytes: it takes " +
                std::to_string(least) + " to 32");
}

// The PEC of a message as it went over the wire: its address byte, then its first `length`
// bytes, continuing from `crc`.
std::uint8_t messagePec(std::uint8_t crc, const I2cMessage& m, std::size_t length) {
    const auto address = static_cast<std::uint8_t>((m.address << 1) | (m.isRead() ? 1 : 0));
    crc = smbusPec({&address, 1}, crc);
    return smbusPec(m.data.first(length), crc);
}

std::vector<std::uint8_t> blockOf(const SmbusData& data) {
    return {data.block + 1, data.block + 1 + data.block[0]};
}

void setBlock(SmbusData& data, std::span<const std::uint8_t> bytes) {
    data.block[0] = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.block + 1);
}

}  // namespace

// i2c_smbus_xfer_emulated: the first message writes the command and any data, the second, if
// there is one, reads; with PEC the write carries its code when nothing is read, and the read
// gets one byte more, the code of everything on the wire.
void SMBus::xfer(std::uint8_t address, SmbusDirection direction, std::uint8_t command,
                 SmbusSize size, SmbusData& data) {
    detail::trap("SMBus: xfer", [&] {
        if (direction != SmbusDirection::Read && direction != SmbusDirection::Write)
            invalid("SMBus direction " + std::to_string(static_cast<unsigned>(direction)) +
                    " is neither read (1) nor write (0)");
        bool read = direction == SmbusDirection::Read;

        std::array<std::uint8_t, kSmbusBlockMax + 3> out{};  // command, length, 32, PEC
        std::array<std::uint8_t, kSmbusBlockMax + 2> in{};   // length, 32, PEC
        out[0] = command;
        std::size_t outLength = 1;
        std::size_t inLength = 0;
        std::size_t count = read ? 2 : 1;
        bool firstReads = false;
        bool receiveLength = false;

        switch (size) {
            case SmbusSize::Quick:
                outLength = 0;
                firstReads = read;
                count = 1;
                break;
            case SmbusSize::Byte:
                if (read) {  // receive byte: the one message reads
                    firstReads = true;
                    count = 1;
                }
                break;
            case SmbusSize::ByteData:
                if (read) {
                    inLength = 1;
                } else {
                    out[1] = data.byte;
                    outLength = 2;
                }
                break;
            case SmbusSize::WordData:
            case SmbusSize::ProcCall:
                if (size == SmbusSize::ProcCall) {
                    read = true;
                    count = 2;
                }
                if (read) inLength = 2;
                if (!read || size == SmbusSize::ProcCall) {
                    out[1] = static_cast<std::uint8_t>(data.word & 0xFF);
                    out[2] = static_cast<std::uint8_t>(data.word >> 8);
                    outLength = 3;
                }
                break;
            case SmbusSize::BlockData:
            case SmbusSize::BlockProcCall:
                if (size == SmbusSize::BlockProcCall) {
                    read = true;
                    count = 2;
                }
                if (!read || size == SmbusSize::BlockProcCall) {
                    if (data.block[0] > kSmbusBlockMax)
                        invalid("SMBus block of " + std::to_string(data.block[0]) +
                                " bytes: blocks are at most 32");
                    std::copy_n(data.block, data.block[0] + 1u, out.begin() + 1);
                    outLength = data.block[0] + 2u;
                }
                if (read) {
                    receiveLength = true;
                    inLength = 1 + kSmbusBlockMax;
                }
                break;
            case SmbusSize::I2cBlockData:
                if (data.block[0] > kSmbusBlockMax)
                    invalid("I2C block of " + std::to_string(data.block[0]) +
                            " bytes: blocks are at most 32");
                if (read) {
                    inLength = data.block[0];
                } else {
                    std::copy_n(data.block + 1, data.block[0], out.begin() + 1);
                    outLength = data.block[0] + 1u;
                }
                break;
            default:
                invalid("SMBus transfer size " + std::to_string(static_cast<unsigned>(size)) +
                        " is not one the kernel knows");
        }

        const bool pec = pec_ && size != SmbusSize::Quick && size != SmbusSize::I2cBlockData;
        std::array<I2cMessage, 2> messages{};
        messages[0] = firstReads ? I2cMessage::read(address, std::span(out).first(outLength))
                                 : I2cMessage::write(address, std::span(out).first(outLength));
        if (count == 2)
            messages[1] = I2cMessage::read(address, std::span(in).first(inLength),
                                           receiveLength ? I2cMessage::ReceiveLength : 0);
        I2cMessage& last = messages[count - 1];

        std::uint8_t partialPec = 0;
        if (pec) {
            if (!messages[0].isRead()) {
                if (count == 1) {  // a write alone: its code goes last
                    out[outLength] = messagePec(0, messages[0], outLength);
                    messages[0].data = std::span(out).first(outLength + 1);
                } else {
                    partialPec = messagePec(0, messages[0], outLength);
                }
            }
            if (last.isRead()) {
                if (receiveLength) last.trailingBytes = 1;
                last.data = {last.data.data(), last.data.size() + 1};
            }
        }

        bus_->transfer(std::span(messages).first(count));

        // The received bytes: a block's length first, checked here too, as the bus may be any.
        std::size_t received = last.data.size();
        if (receiveLength) {
            const std::uint8_t length = last.data.empty() ? 0 : last.data[0];
            if (length == 0 || length > kSmbusBlockMax || last.data.size() < 1u + length + pec)
                detail::raise(TRANSFER_BAD_BLOCK_LENGTH,
                              "The chip at " + hex(address) + " sent a block length of " +
                                  std::to_string(length) + "; SMBus blocks are 1 to 32 bytes");
            received = 1u + length + pec;
        }
        if (pec && last.isRead()) {
            const std::size_t length = received - 1;
            const std::uint8_t got = last.data[length];
            const std::uint8_t expected = messagePec(partialPec, last, length);
            if (got != expected)
                detail::raise(TRANSFER_PEC_MISMATCH,
                              "The packet error code from " + hex(address) + " was " + hex(got) +
                                  "; the bytes received give " + hex(expected));
        }
        if (!read) return;
        switch (size) {
            case SmbusSize::Byte:
                data.byte = out[0];
                break;
            case SmbusSize::ByteData:
                data.byte = in[0];
                break;
            case SmbusSize::WordData:
            case SmbusSize::ProcCall:
                data.word = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
                break;
            case SmbusSize::I2cBlockData:
                std::copy_n(in.begin(), data.block[0], data.block + 1);
                break;
            case SmbusSize::BlockData:
            case SmbusSize::BlockProcCall:
                std::copy_n(in.begin(), in[0] + 1u, data.block);
                break;
            default:
                break;
        }
    });
}

void SMBus::writeQuick(std::uint8_t address, bool read) {
    detail::trap("SMBus: writeQuick", [&] {
        SmbusData data{};
        xfer(address, read ? SmbusDirection::Read : SmbusDirection::Write, 0, SmbusSize::Quick,
             data);
    });
}

std::uint8_t SMBus::receiveByte(std::uint8_t address) {
    return detail::trap("SMBus: receiveByte", [&] {
        SmbusData data{};
        xfer(address, SmbusDirection::Read, 0, SmbusSize::Byte, data);
        return data.byte;
    });
}

void SMBus::sendByte(std::uint8_t address, std::uint8_t value) {
    detail::trap("SMBus: sendByte", [&] {
        SmbusData data{};
        xfer(address, SmbusDirection::Write, value, SmbusSize::Byte, data);
    });
}

std::uint8_t SMBus::readByteData(std::uint8_t address, std::uint8_t command) {
    return detail::trap("SMBus: readByteData", [&] {
        SmbusData data{};
        xfer(address, SmbusDirection::Read, command, SmbusSize::ByteData, data);
        return data.byte;
    });
}

void SMBus::writeByteData(std::uint8_t address, std::uint8_t command, std::uint8_t value) {
    detail::trap("SMBus: writeByteData", [&] {
        SmbusData data{};
        data.byte = value;
        xfer(address, SmbusDirection::Write, command, SmbusSize::ByteData, data);
    });
}

std::uint16_t SMBus::readWordData(std::uint8_t address, std::uint8_t command) {
    return detail::trap("SMBus: readWordData", [&] {
        SmbusData data{};
        xfer(address, SmbusDirection::Read, command, SmbusSize::WordData, data);
        return data.word;
    });
}

void SMBus::writeWordData(std::uint8_t address, std::uint8_t command, std::uint16_t value) {
    detail::trap("SMBus: writeWordData", [&] {
        SmbusData data{};
        data.word = value;
        xfer(address, SmbusDirection::Write, command, SmbusSize::WordData, data);
    });
}

std::uint16_t SMBus::processCall(std::uint8_t address, std::uint8_t command, std::uint16_t value) {
    return detail::trap("SMBus: processCall", [&] {
        SmbusData data{};
        data.word = value;
        xfer(address, SmbusDirection::Write, command, SmbusSize::ProcCall, data);
        return data.word;
    });
}

std::vector<std::uint8_t> SMBus::readBlockData(std::uint8_t address, std::uint8_t command) {
    return detail::trap("SMBus: readBlockData", [&] {
        SmbusData data{};
        xfer(address, SmbusDirection::Read, command, SmbusSize::BlockData, data);
        return blockOf(data);
    });
}

void SMBus::writeBlockData(std::uint8_t address, std::uint8_t command,
                           std::span<const std::uint8_t> bytes) {
    detail::trap("SMBus: writeBlockData", [&] {
        requireBlockLength(bytes.size(), 0, "A block write");
        SmbusData data{};
        setBlock(data, bytes);
        xfer(address, SmbusDirection::Write, command, SmbusSize::BlockData, data);
    });
}

std::vector<std::uint8_t> SMBus::blockProcessCall(std::uint8_t address, std::uint8_t command,
                                                  std::span<const std::uint8_t> bytes) {
    return detail::trap("SMBus: blockProcessCall", [&] {
        requireBlockLength(bytes.size(), 1, "A block process call");
        SmbusData data{};
        setBlock(data, bytes);
        xfer(address, SmbusDirection::Write, command, SmbusSize::BlockProcCall, data);
        return blockOf(data);
    });
}

std::vector<std::uint8_t> SMBus::readI2cBlockData(std::uint8_t address, std::uint8_t command,
                                                  std::size_t length) {
    return detail::trap("SMBus: readI2cBlockData", [&] {
        requireBlockLength(length, 1, "An I2C block read");
        SmbusData data{};
        data.block[0] = static_cast<std::uint8_t>(length);
        xfer(address, SmbusDirection::Read, command, SmbusSize::I2cBlockData, data);
        return blockOf(data);
    });
}

void SMBus::writeI2cBlockData(std::uint8_t address, std::uint8_t command,
                              std::span<const std::uint8_t> bytes) {
    detail::trap("SMBus: writeI2cBlockData", [&] {
        requireBlockLength(bytes.size(), 0, "An I2C block write");
        SmbusData data{};
        setBlock(data, bytes);
        xfer(address, SmbusDirection::Write, command, SmbusSize::I2cBlockData, data);
    });
}

}  // namespace kalo

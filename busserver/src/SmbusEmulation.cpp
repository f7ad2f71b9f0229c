/*
 * Carries out one SMBus request as a single transaction of one or two I2C messages. The switch on
 * the size decides how many bytes are written and read and which way the first message goes; the
 * messages are then laid over two local arrays, widened for the PEC if asked, and handed to the
 * bus. Afterwards the PEC is checked before results are copied to the caller's data, which serves
 * as both input and output. Bad arguments throw before the bus is called.
 */
#include "SmbusEmulation.h"

#include <linux/i2c.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "RequestError.h"
#include "kalo/Error.h"
#include "kalo/SMBus.h"

namespace kalo::busserver {

namespace {

[[noreturn]] void invalid(const std::string& why) {
    throw RequestError(TRANSFER_INVALID_REQUEST, EINVAL, why);
}

// The byte that opens a message on the wire, with the direction in bit 0: address 0x50 gives 0xA0
// for a write and 0xA1 for a read. The PEC covers it, so the direction must be right.
std::uint8_t addressByte(const I2cMessage& m) {
    return static_cast<std::uint8_t>((m.address << 1) | (m.isRead() ? 1 : 0));
}

// The PEC of a message as it went over the wire: its address byte, then its bytes.
std::uint8_t messagePec(std::uint8_t crc, const I2cMessage& m, std::size_t length) {
    std::uint8_t address = addressByte(m);
    crc = smbusPec({&address, 1}, crc);
    return smbusPec({m.data.data(), length}, crc);
}

}  // namespace

void smbusTransfer(I2cBus& bus, const SmbusRequest& request, SmbusData& data) {
    std::uint32_t size = request.size;
    bool read = request.readWrite == I2C_SMBUS_READ;
    if (request.readWrite != I2C_SMBUS_READ && request.readWrite != I2C_SMBUS_WRITE)
        invalid("SMBus direction " + std::to_string(request.readWrite) +
                " is neither read nor write");
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        // The old I2C block convention: a read of 32 bytes.
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read) data[0] = I2C_SMBUS_BLOCK_MAX;
    }

    const std::uint16_t flags = request.tenBit ? I2cMessage::TenBit : 0;
    // The first message writes the command (and any data); the second, if any, reads.
    std::array<std::uint8_t, I2C_SMBUS_BLOCK_MAX + 3> out{};
    // Both arrays hold 35 bytes. The largest write needs them all: command, count, 32 data bytes
    // and the PEC. The largest read takes 34, having no command.
    std::array<std::uint8_t, I2C_SMBUS_BLOCK_MAX + 3> in{};
    out[0] = request.command;
    std::size_t count = read ? 2 : 1;
    std::size_t outLength = 1;
    std::size_t inLength = 0;
    bool firstReads = false;
    bool receiveLength = false;

    switch (size) {
        // No data bytes at all: the direction bit of the address is the whole message.
        case I2C_SMBUS_QUICK:
            outLength = 0;
            firstReads = read;
            count = 1;
            break;
        // A write sends the command byte alone, as set up by the defaults, and that byte is the
        // data.
        case I2C_SMBUS_BYTE:
            if (read) {
                firstReads = true;  // receive byte: one byte read into the first message
                count = 1;
            }
            break;
        case I2C_SMBUS_BYTE_DATA:
            if (read)
                inLength = 1;
            else {
                outLength = 2;
                out[1] = data[0];
            }
            break;
        case I2C_SMBUS_WORD_DATA:
            if (read)
                inLength = 2;
            else {
                outLength = 3;
                out[1] = data[0];
                out[2] = data[1];
            }
            break;
        // Writes a word and reads one back whatever direction was asked. Setting read makes the
        // result get copied out at the end.
        case I2C_SMBUS_PROC_CALL:
            count = 2;
            read = true;
            outLength = 3;
            out[1] = data[0];
            out[2] = data[1];
            inLength = 2;
            break;
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_BLOCK_PROC_CALL:
            if (size == I2C_SMBUS_BLOCK_PROC_CALL) {
                count = 2;
                read = true;
            }
            if (!read || size == I2C_SMBUS_BLOCK_PROC_CALL) {
                if (data[0] > I2C_SMBUS_BLOCK_MAX)
                    invalid("SMBus block of " + std::to_string(data[0]) +
                            " bytes: blocks are at most 32");
                // Command, count and data: a block of 3 gives 5 bytes, of which the count and data
                // are copied together.
                outLength = data[0] + 2u;
                std::memcpy(&out[1], &data[0], data[0] + 1u);
            }
            if (read) {
                receiveLength = true;
                // Room for the largest block, since the chip gives the real length in its first
                // byte.
                inLength = 1 + I2C_SMBUS_BLOCK_MAX;
            }
            break;
        case I2C_SMBUS_I2C_BLOCK_DATA:
            if (data[0] > I2C_SMBUS_BLOCK_MAX)
                invalid("I2C block of " + std::to_string(data[0]) +
                        " bytes: blocks are at most 32");
            if (read)
                inLength = data[0];
            else {
                // No count goes on the wire here, unlike an SMBus block: a length of 3 gives 4
                // bytes, the command and data[1] to data[3].
                outLength = data[0] + 1u;
                std::memcpy(&out[1], &data[1], data[0]);
            }
            break;
        default:
            invalid("SMBus transfer size " + std::to_string(size) + " is not one i2c-dev knows");
    }

    // Tests the size after the old block form has been rewritten, so that form goes without PEC
    // too.
    const bool pec = request.pec && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;
    std::array<I2cMessage, 2> messages{};
    messages[0] = firstReads ? I2cMessage::read(request.address, {out.data(), outLength}, flags)
                             : I2cMessage::write(request.address, {out.data(), outLength}, flags);
    if (count == 2)
        messages[1] = I2cMessage::read(request.address, {in.data(), inLength},
                                       receiveLength ? flags | I2cMessage::ReceiveLength : flags);
    // The message that ends the transaction, and so the one that carries the PEC. With a count of
    // 1 it is the first message.
    I2cMessage& last = messages[count - 1];

    std::uint8_t partialPec = 0;
    if (pec) {
        if (!messages[0].isRead()) {
            if (count == 1) {
                out[outLength] = messagePec(0, messages[0], outLength);  // write only: append it
                messages[0].data = {out.data(), outLength + 1};
            } else {
                // The PEC runs over the whole transaction, so the sum of the write part is kept
                // and continued over the read.
                partialPec = messagePec(0, messages[0], outLength);
            }
        }
        if (last.isRead()) {
            // One byte more: the PEC, after the block for a block read.
            if (receiveLength) last.trailingBytes = 1;
            // Widens the span by one byte for the PEC, so a word read asks for 3 bytes.
            last.data = {last.data.data(), last.data.size() + 1};
        }
    }

    bus.transfer({messages.data(), count});

    if (pec && last.isRead()) {
        // Uses the size the message has after the transfer. The last byte is the PEC received and
        // is left out of the sum.
        std::size_t length = last.data.size() - 1;
        std::uint8_t received = last.data[length];
        std::uint8_t computed = messagePec(partialPec, last, length);
        if (received != computed)
            throw RequestError(TRANSFER_PEC_MISMATCH, EBADMSG,
                               "The PEC received does not match the one computed");
    }
    if (!read) return;
    switch (size) {
        case I2C_SMBUS_BYTE:
            data[0] = out[0];
            break;
        case I2C_SMBUS_BYTE_DATA:
            data[0] = in[0];
            break;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL: {
            // The low byte comes first on the wire: 0x34 then 0x12 is 0x1234, stored in host
            // order.
            auto word = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
            std::memcpy(data.data(), &word, sizeof word);
            break;
        }
        case I2C_SMBUS_I2C_BLOCK_DATA:
            // data[0] still holds the length the caller asked for, as nothing has written to it
            // since the read was set up.
            std::memcpy(&data[1], in.data(), data[0]);
            break;
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_BLOCK_PROC_CALL:
            if (in[0] > I2C_SMBUS_BLOCK_MAX)
                throw RequestError(TRANSFER_BAD_BLOCK_LENGTH, EPROTO,
                                   "Block length " + std::to_string(in[0]) + " above 32");
            // Copies the count with the block, so in[0] of 32 moves 33 bytes. The check above
            // keeps this within the 34 bytes of data.
            std::memcpy(data.data(), in.data(), in[0] + 1u);
            break;
        default:
            break;
    }
}

}  // namespace kalo::busserver

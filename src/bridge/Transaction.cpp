#include "bridge/Transaction.h"

#include <cstdio>
#include <string>

#include "kalo/Errno.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace {

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string messageName(std::size_t index) {
    return "message " + std::to_string(index + 1);
}

[[noreturn]] void invalid(std::size_t index, const std::string& why) {
    raise(TRANSFER_INVALID_REQUEST, "Invalid " + messageName(index) + ": " + why);
}

// Receives `count` bytes into `into`; the last one is NACKed unless the transaction goes on
// reading in the next message.
void receiveBytes(BusPrimitives& bus, std::span<std::uint8_t> into, bool moreFollow) {
    // With three bytes and nothing following, the replies are ACK, ACK, NACK; with moreFollow set,
    // all three are ACKed. The NACK tells the chip to stop sending, so that a STOP can be made.
    for (std::size_t i = 0; i < into.size(); ++i)
        into[i] = bus.receive(i + 1 < into.size() || moreFollow);
}

void runMessage(BusPrimitives& bus, I2cMessage& message, std::size_t index, bool first,
                bool moreReadFollows) {
    // Covers only a NACK from the chip; an error raised by the primitive itself still ends the
    // message.
    const bool ignoreNack = (message.flags & I2cMessage::IgnoreNack) != 0;
    if ((message.flags & I2cMessage::NoStart) == 0) {
        first ? bus.start() : bus.repeatedStart();
        // The 7-bit address sits above the read bit: 0x50 becomes 0xA0 for a write and 0xA1 for a
        // read.
        auto addressByte = static_cast<std::uint8_t>((message.address << 1) | message.isRead());
        if (bus.send(addressByte) == NACK && !ignoreNack)
            raise(TRANSFER_ADDRESS_NACK, "No chip acknowledged address " + hex(message.address) +
                                             (message.isRead() ? " (read, " : " (write, ") +
                                             messageName(index) + ")");
    }
    if (!message.isRead()) {
        for (std::size_t i = 0; i < message.data.size(); ++i)
            if (bus.send(message.data[i]) == NACK && !ignoreNack)
                raise(TRANSFER_DATA_NACK, "The chip at " + hex(message.address) +
                                              " did not acknowledge byte " + std::to_string(i + 1) +
                                              " (" + hex(message.data[i]) + ") of " +
                                              messageName(index));
        return;
    }
    if ((message.flags & I2cMessage::ReceiveLength) == 0) {
        receiveBytes(bus, message.data, moreReadFollows);
        return;
    }
    // The count decides whether more bytes are wanted, so it is acknowledged only once seen.
    std::uint8_t count = bus.receiveUnacknowledged();
    message.data[0] = count;
    // A bad count is NACKed before raising, so the chip stops sending and the caller's STOP can go
    // out. The span is cut to one byte, leaving the count readable.
    if (count == 0 || count > kSmbusBlockMax) {
        bus.masterAcknowledge(false);
        message.data = message.data.first(1);
        raise(TRANSFER_BAD_BLOCK_LENGTH, "The chip at " + hex(message.address) +
                                             " sent a block length of " + std::to_string(count) +
                                             " in " + messageName(index) +
                                             "; SMBus blocks are 1 to 32 bytes");
    }
    bus.masterAcknowledge(true);
    // A count of 4 with one trailing byte gives a span of 6: the count already stored, then 5
    // bytes still to receive.
    message.data = message.data.first(1 + count + message.trailingBytes);
    receiveBytes(bus, message.data.subspan(1), moreReadFollows);
}

}  // namespace

void validateTransaction(std::span<const I2cMessage> messages) {
    if (messages.empty()) raise(TRANSFER_INVALID_REQUEST, "A transaction needs a message");
    if (messages.size() > kMaxTransactionMessages)
        raise(TRANSFER_INVALID_REQUEST,
              "A transaction has at most " + std::to_string(kMaxTransactionMessages) +
                  " messages, as i2c-dev's, not " + std::to_string(messages.size()));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const I2cMessage& m = messages[i];
        if (m.flags & ~I2cMessage::KnownFlags)
            invalid(i, "flags " + hex(m.flags & ~I2cMessage::KnownFlags) +
                           " need protocol mangling, which the bridge cannot do");
        if (m.flags & I2cMessage::TenBit)
            invalid(i, "10-bit addresses are not supported; the bridge addresses 7-bit chips");
        if (m.address > 0x7F)
            invalid(i, "address " + hex(m.address) + " is not a 7-bit address (0x00 to 0x7F)");
        if (m.flags & I2cMessage::NoStart) {
            if (i == 0) invalid(i, "the first message cannot continue a previous one");
            if (messages[i - 1].isRead() != m.isRead())
                invalid(i, "a message without a START cannot change direction");
            if (m.address != messages[i - 1].address)
                invalid(i, "a message without a START continues the same address");
        }
        if (m.flags & I2cMessage::ReceiveLength) {
            if (!m.isRead()) invalid(i, "a block length is received only by a read");
            if (m.data.size() < 1 + kSmbusBlockMax + m.trailingBytes)
                invalid(i, "a block read needs room for " +
                               std::to_string(1 + kSmbusBlockMax + m.trailingBytes) +
                               " bytes, the buffer has " + std::to_string(m.data.size()));
        }
    }
}

void runMessages(BusPrimitives& bus, std::span<I2cMessage> messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The next message carries on this read without a START, so this one's last byte must be
        // ACKed to keep the chip sending.
        bool moreReadFollows = i + 1 < messages.size() && messages[i].isRead() &&
                               (messages[i + 1].flags & I2cMessage::NoStart);
        runMessage(bus, messages[i], i, i == 0, moreReadFollows);
    }
}

void runTransaction(BusPrimitives& bus, std::span<I2cMessage> messages) {
    try {
        runMessages(bus, messages);
    } catch (const Error& e) {
        // The bus is closed before the first error goes on to the caller. With the link lost no
        // STOP is tried, as it would need that same link.
        if (!linkLost(e.number())) clearErrors([&] { bus.stop(); });
        throw;
    }
    // Outside the try block, so a STOP that fails here is raised as it is, without a second STOP.
    bus.stop();
}

}  // namespace kalo::detail

#include "RequestHandler.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "RequestError.h"
#include "kalo/Errno.h"
#include "kalo/Error.h"
#include "kalo/SMBus.h"
#include "protocol/Protocol.h"

namespace kalo::busserver {

namespace {

[[noreturn]] void refuse(int errnoValue, const std::string& why) {
    throw RequestError(TRANSFER_INVALID_REQUEST, errnoValue, why);
}

[[noreturn]] void malformed() {
    refuse(EINVAL, "Malformed request");
}

// The message flags the bridge can carry out; the others need protocol mangling it cannot do.
constexpr std::uint16_t kSupportedFlags = I2cMessage::KnownFlags;
static_assert(kSupportedFlags ==
              (I2C_M_RD | I2C_M_TEN | I2C_M_RECV_LEN | I2C_M_IGNORE_NAK | I2C_M_NOSTART));

void refuseTenBit(bool tenBit) {
    if (tenBit)
        refuse(EOPNOTSUPP, "10-bit addresses are not supported; the bridge addresses 7-bit chips");
}

}  // namespace

std::vector<std::uint8_t> RequestHandler::handle(std::span<const std::uint8_t> body,
                                                 ClientSettings& client) {
    try {
        if (body.empty()) malformed();
        auto op = static_cast<protocol::Op>(body[0]);
        auto rest = body.subspan(1);
        std::vector<std::uint8_t> payload;
        // A connection set to a mux channel runs its transactions there: the select, the
        // transaction and the deselect under the bus's lock, with the selections kept for all.
        std::optional<MuxedBus> channel;
        if (client.channel && usesBus(body)) channel.emplace(bus_, *client.channel);
        I2cBus& bus = channel ? static_cast<I2cBus&>(*channel) : bus_;
        switch (op) {
            case protocol::Op::Transfer:
                payload = transfer(bus, rest, client);
                break;
            case protocol::Op::Smbus:
                payload = smbus(bus, rest, client);
                break;
            case protocol::Op::Read:
                payload = plainRead(bus, rest, client);
                break;
            case protocol::Op::Write:
                plainWrite(bus, rest, client);
                break;
            case protocol::Op::SetOption:
                setOption(rest, client);
                break;
            case protocol::Op::Clone:
                clone(rest, client);
                break;
            case protocol::Op::Hello:
                if (rest.size() >= 1)
                    client.hearsNotices = (rest[0] & protocol::kHelloHearsNotices) != 0;
                break;
            default:
                refuse(EINVAL, "Unknown operation " + std::to_string(body[0]));
        }
        return protocol::encodeReply(0, 0, "", payload);
    } catch (const RequestError& e) {
        return protocol::encodeReply(e.number(), e.errnoValue(), e.what(), {});
    } catch (const Error& e) {
        int errnoValue = errnoFor(e);
        std::string description = e.source() + ": " + e.description();
        if (linkLost(e.number()) || e.number() == SERIAL_COMMUNICATION_TIMEOUT) {
            std::lock_guard lock(failuresMutex_);
            ++linkFailureCount_;
            lastLinkFailure_ = description;
        }
        return protocol::encodeReply(e.number(), errnoValue, description, {});
    } catch (const std::bad_alloc&) {
        return protocol::encodeReply(RUNTIME_OUT_OF_MEMORY, ENOMEM, "Out of memory", {});
    } catch (const std::exception& e) {
        return protocol::encodeReply(RUNTIME_INTERNAL_ERROR, EIO, e.what(), {});
    }
}

bool RequestHandler::usesBus(std::span<const std::uint8_t> body) {
    if (body.empty()) return false;
    switch (static_cast<protocol::Op>(body[0])) {
        case protocol::Op::Transfer:
        case protocol::Op::Smbus:
        case protocol::Op::Read:
        case protocol::Op::Write:
            return true;
        default:
            return false;
    }
}

std::size_t RequestHandler::commandsOf(std::span<const std::uint8_t> body) {
    if (body.empty()) return 1;
    protocol::Reader r(body.subspan(1));
    // A START (or REPEATED START) and the address before each message's bytes, a STOP at the end.
    switch (static_cast<protocol::Op>(body[0])) {
        case protocol::Op::Transfer: {
            std::size_t count = std::min<std::size_t>(r.u8(), protocol::kMaxMessages), commands = 1;
            for (std::size_t i = 0; i < count; ++i) {
                r.u16();
                const std::uint16_t flags = r.u16(), length = r.u16();
                commands += 2 + length + ((flags & I2C_M_RECV_LEN) ? I2C_SMBUS_BLOCK_MAX : 0);
            }
            return commands;
        }
        case protocol::Op::Smbus:
            // The longest: a block process call with PEC.
            return 2 * (2 + I2C_SMBUS_BLOCK_MAX + 2) + 1;
        case protocol::Op::Read:
            return 3 + r.u16();
        case protocol::Op::Write:
            return 3 + body.size() - 1;
        default:
            return 1;
    }
}

std::pair<std::uint64_t, std::string> RequestHandler::linkFailures() const {
    std::lock_guard lock(failuresMutex_);
    return {linkFailureCount_, lastLinkFailure_};
}

std::vector<std::uint8_t> RequestHandler::transfer(I2cBus& bus, std::span<const std::uint8_t> body,
                                                   const ClientSettings&) {
    protocol::Reader r(body);
    std::size_t count = r.u8();
    if (r.failed()) malformed();
    if (count == 0 || count > protocol::kMaxMessages)
        refuse(EINVAL, "A transaction has 1 to 42 messages, not " + std::to_string(count));

    struct Header {
        std::uint16_t address, flags, length;
    };
    std::vector<Header> headers(count);
    for (auto& h : headers) {
        h.address = r.u16();
        h.flags = r.u16();
        h.length = r.u16();
    }
    if (r.failed()) malformed();

    // One buffer for every message: writes copied from the request, reads filled by the bus.
    std::size_t total = 0;
    for (const auto& h : headers) {
        if (h.length > protocol::kMaxMessageLength)
            refuse(EINVAL, "A message has at most 8192 bytes, not " + std::to_string(h.length));
        if (h.flags & ~kSupportedFlags)
            refuse(EOPNOTSUPP, "Message flags " + std::to_string(h.flags & ~kSupportedFlags) +
                                   " need protocol mangling, which the bridge cannot do");
        if (h.flags & I2C_M_TEN) refuseTenBit(true);
        if (h.address > 0x7F)
            refuse(EINVAL, "Address " + std::to_string(h.address) + " above 0x7F");
        if (h.flags & I2C_M_RECV_LEN) {
            // As i2c-dev: the length given is the count byte plus the bytes after the block.
            if (!(h.flags & I2C_M_RD) || h.length < 1 || h.length > 1 + 255)
                refuse(EINVAL, "A block read (I2C_M_RECV_LEN) must read and expect 1 to 256 bytes");
            total += h.length + I2C_SMBUS_BLOCK_MAX;
        } else {
            total += h.length;
        }
    }
    std::vector<std::uint8_t> buffer(total);
    std::vector<I2cMessage> messages(count);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Header& h = headers[i];
        I2cMessage& m = messages[i];
        m.address = h.address;
        m.flags = h.flags;
        std::size_t room = h.length;
        if (h.flags & I2C_M_RECV_LEN) {
            room = h.length + I2C_SMBUS_BLOCK_MAX;
            m.trailingBytes = static_cast<std::uint8_t>(h.length - 1);
        }
        m.data = {buffer.data() + offset, room};
        if (!(h.flags & I2C_M_RD)) {
            auto bytes = r.bytes(h.length);
            if (r.failed()) malformed();
            std::copy(bytes.begin(), bytes.end(), m.data.begin());  // none for an empty write
        }
        offset += room;
    }
    if (!r.atEnd()) malformed();

    bus.transfer(messages);

    protocol::Writer w;
    for (const auto& m : messages) {
        if (!m.isRead()) continue;
        w.u16(static_cast<std::uint16_t>(m.data.size())).bytes(m.data);
    }
    auto frame = w.frame();
    return {frame.begin() + protocol::kFrameHeaderLength, frame.end()};
}

std::vector<std::uint8_t> RequestHandler::smbus(I2cBus& bus, std::span<const std::uint8_t> body,
                                                const ClientSettings& client) {
    protocol::Reader r(body);
    const std::uint8_t readWrite = r.u8();
    const std::uint8_t command = r.u8();
    std::uint32_t size = r.u32();
    auto raw = r.bytes(protocol::kSmbusDataSize);
    if (r.failed() || !r.atEnd()) malformed();
    refuseTenBit(client.tenBit);
    // An address set while 10-bit addressing was on stays above 0x7F once it is off.
    if (client.address > 0x7F)
        refuse(EINVAL, "Address " + std::to_string(client.address) + " above 0x7F");
    static_assert(sizeof(SmbusData) == protocol::kSmbusDataSize);
    SmbusData data;
    std::memcpy(&data, raw.data(), sizeof data);
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        // i2c-dev's old I2C block form: a read of 32 bytes, before the transfer proper.
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (readWrite == I2C_SMBUS_READ) data.block[0] = I2C_SMBUS_BLOCK_MAX;
    }
    // Ten-bit addresses are refused above, so the connection's address is a 7-bit one.
    SMBus(bus, client.pec)
        .xfer(static_cast<std::uint8_t>(client.address), static_cast<SmbusDirection>(readWrite),
              command, static_cast<SmbusSize>(size), data);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&data);
    return {bytes, bytes + sizeof data};
}

std::vector<std::uint8_t> RequestHandler::plainRead(I2cBus& bus, std::span<const std::uint8_t> body,
                                                    const ClientSettings& client) {
    protocol::Reader r(body);
    std::size_t length = r.u16();
    if (r.failed() || !r.atEnd()) malformed();
    if (length > protocol::kMaxMessageLength) refuse(EINVAL, "A read has at most 8192 bytes");
    refuseTenBit(client.tenBit);
    std::vector<std::uint8_t> bytes(length);
    I2cMessage message = I2cMessage::read(client.address, bytes);
    bus.transfer({&message, 1});
    return bytes;
}

void RequestHandler::plainWrite(I2cBus& bus, std::span<const std::uint8_t> body,
                                const ClientSettings& client) {
    if (body.size() > protocol::kMaxMessageLength) refuse(EINVAL, "A write has at most 8192 bytes");
    refuseTenBit(client.tenBit);
    I2cMessage message = I2cMessage::write(client.address, body);
    bus.transfer({&message, 1});
}

void RequestHandler::setOption(std::span<const std::uint8_t> body, ClientSettings& client) {
    protocol::Reader r(body);
    std::uint32_t option = r.u32();
    std::uint64_t value = r.u64();
    if (r.failed() || !r.atEnd()) malformed();
    switch (option) {
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE:
            // No kernel driver holds an address on this bus, so I2C_SLAVE never meets EBUSY.
            if (value > 0x3FF || (!client.tenBit && value > 0x7F))
                refuse(EINVAL, "Address " + std::to_string(value) + " out of range");
            client.address = static_cast<std::uint16_t>(value);
            return;
        case I2C_TENBIT:
            client.tenBit = value != 0;
            return;
        case I2C_PEC:
            client.pec = value != 0;
            return;
        case protocol::kOptionMuxChannel: {
            if (value == 0) {
                client.channel.reset();
                return;
            }
            if ((value & ~std::uint64_t{0x0101FFFF}) != 0 ||
                (value & (std::uint64_t{1} << 24)) == 0)
                refuse(EINVAL, "Malformed mux channel " + std::to_string(value));
            MuxChannel where{static_cast<std::uint8_t>(value & 0xFF),
                             static_cast<std::uint8_t>((value >> 8) & 0xFF),
                             (value >> 16) & 1 ? MuxIdle::DeselectAll : MuxIdle::KeepChannel};
            if (where.muxAddress < 0x08 || where.muxAddress > 0x77 ||
                where.channel >= MuxChannel::kChannels)
                refuse(EINVAL, "A mux channel is 0 to 7 of a mux at 0x08 to 0x77");
            client.channel = where;
            return;
        }
        case I2C_RETRIES:
        case I2C_TIMEOUT:
            if (value > INT_MAX) refuse(EINVAL, "Value out of range");
            (option == I2C_RETRIES ? adapter_.retries : adapter_.timeout10ms) = value;
            return;
        default:
            refuse(ENOTTY, "Unknown i2c-dev option " + std::to_string(option));
    }
}

void RequestHandler::clone(std::span<const std::uint8_t> body, ClientSettings& client) {
    std::string_view name(reinterpret_cast<const char*>(body.data()), body.size());
    const ClientSettings* other = find_ ? find_(name) : nullptr;
    if (other == nullptr) refuse(ENOENT, "No connection with that name");
    client = *other;
}

}  // namespace kalo::busserver

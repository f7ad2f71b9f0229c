#include "CallArguments.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>

#include "UserMemory.h"
#include "protocol/Protocol.h"

namespace kalo::preload {

namespace protocol = kalo::busserver::protocol;

int giveFunctions(unsigned long argument, unsigned long functions) {
    return user::copyOut(reinterpret_cast<void*>(argument), &functions, sizeof functions) ? 0
                                                                                          : EFAULT;
}

int takeRdwr(unsigned long argument, RdwrCall& call) {
    i2c_rdwr_ioctl_data data{};
    if (!user::copyIn(&data, reinterpret_cast<const void*>(argument), sizeof data)) return EFAULT;
    if (data.msgs == nullptr || data.nmsgs == 0 || data.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
        return EINVAL;
    std::vector<i2c_msg> messages(data.nmsgs);
    if (!user::copyIn(messages.data(), data.msgs, messages.size() * sizeof(i2c_msg))) return EFAULT;

    // Each message in turn as the kernel takes it: its length, its buffer copied in (a read
    // message's too: the kernel copies every buffer), the count byte of a block read, and,
    // before any bus transaction, that a read message's buffer can take what it reads.
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::Transfer))
        .u8(static_cast<std::uint8_t>(messages.size()));
    std::vector<std::vector<std::uint8_t>> written;
    call.reads.clear();
    call.busBytes = 0;
    for (const i2c_msg& m : messages) {
        if (m.len > protocol::kMaxMessageLength) return EINVAL;
        std::vector<std::uint8_t> bytes(m.len);
        if (!user::copyIn(bytes.data(), m.buf, bytes.size())) return EFAULT;
        std::uint16_t length = m.len;
        if (m.flags & I2C_M_RECV_LEN) {
            // The first byte holds the bytes expected besides the block, and the buffer must
            // have room for them and 32 more.
            if (!(m.flags & I2C_M_RD) || m.len == 0 || bytes[0] < 1 ||
                m.len < bytes[0] + I2C_SMBUS_BLOCK_MAX)
                return EINVAL;
            length = bytes[0];
        }
        w.u16(m.addr).u16(m.flags).u16(length);
        call.busBytes += m.len;
        if (m.flags & I2C_M_RD) {
            call.reads.push_back({m.buf, m.len});
        } else {
            written.push_back(std::move(bytes));
        }
    }
    for (const auto& read : call.reads)
        if (!user::writable(read.to, read.room)) return EFAULT;
    for (const auto& bytes : written) w.bytes(bytes);
    call.messages = messages.size();
    call.frame = w.frame();
    return 0;
}

int giveRdwr(const RdwrCall& call, std::span<const std::uint8_t> payload) {
    protocol::Reader r(payload);
    for (const auto& read : call.reads) {
        std::size_t length = r.u16();
        auto bytes = r.bytes(length);
        if (r.failed()) return EIO;
        if (!user::copyOut(read.to, bytes.data(), std::min(bytes.size(), read.room))) return EFAULT;
    }
    return 0;
}

int takeSmbus(unsigned long argument, SmbusCall& call) {
    i2c_smbus_ioctl_data args{};
    if (!user::copyIn(&args, reinterpret_cast<const void*>(argument), sizeof args)) return EFAULT;
    std::uint32_t size = args.size;
    if (size > I2C_SMBUS_I2C_BLOCK_DATA ||
        (args.read_write != I2C_SMBUS_READ && args.read_write != I2C_SMBUS_WRITE))
        return EINVAL;
    bool noData =
        size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && args.read_write == I2C_SMBUS_WRITE);
    if (!noData && args.data == nullptr) return EINVAL;
    std::size_t dataSize = sizeof(i2c_smbus_data);
    if (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA)
        dataSize = sizeof args.data->byte;
    else if (size == I2C_SMBUS_WORD_DATA || size == I2C_SMBUS_PROC_CALL)
        dataSize = sizeof args.data->word;
    std::uint8_t data[protocol::kSmbusDataSize] = {};
    bool copyIn = size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL ||
                  size == I2C_SMBUS_I2C_BLOCK_DATA || args.read_write == I2C_SMBUS_WRITE;
    if (!noData && copyIn && !user::copyIn(data, args.data, dataSize)) return EFAULT;
    bool copyOut = size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL ||
                   args.read_write == I2C_SMBUS_READ;
    call.data = nullptr;
    call.dataSize = 0;
    if (!noData && copyOut) {
        if (!user::writable(args.data, dataSize)) return EFAULT;
        call.data = args.data;
        call.dataSize = dataSize;
    }
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::Smbus))
        .u8(args.read_write)
        .u8(args.command)
        .u32(size)
        .bytes(data);
    call.frame = w.frame();
    return 0;
}

int giveSmbus(const SmbusCall& call, std::span<const std::uint8_t> payload) {
    if (call.data == nullptr) return 0;
    if (payload.size() != protocol::kSmbusDataSize) return EIO;
    return user::copyOut(call.data, payload.data(), call.dataSize) ? 0 : EFAULT;
}

int takeRead(void* buffer, std::size_t count, std::vector<std::uint8_t>& frame) {
    count = std::min(count, protocol::kMaxMessageLength);
    if (!user::writable(buffer, count)) return EFAULT;
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::Read)).u16(static_cast<std::uint16_t>(count));
    frame = w.frame();
    return 0;
}

int giveRead(void* buffer, std::size_t count, std::span<const std::uint8_t> payload,
             std::size_t& got) {
    got = std::min(payload.size(), std::min(count, protocol::kMaxMessageLength));
    return user::copyOut(buffer, payload.data(), got) ? 0 : EFAULT;
}

int takeWrite(const void* buffer, std::size_t count, std::vector<std::uint8_t>& frame) {
    count = std::min(count, protocol::kMaxMessageLength);
    std::vector<std::uint8_t> bytes(count);
    if (!user::copyIn(bytes.data(), buffer, count)) return EFAULT;
    protocol::Writer w;
    w.u8(static_cast<std::uint8_t>(protocol::Op::Write)).bytes(bytes);
    frame = w.frame();
    return 0;
}

}  // namespace kalo::preload

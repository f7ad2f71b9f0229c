#include "kalo/LinuxI2cBus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "kalo/Errno.h"
#include "kalo/I2cMessage.h"
#include "support/Trap.h"

namespace kalo {

namespace {

// What i2c-dev carries in one I2C_RDWR: at most 42 messages of at most 8192 bytes each.
constexpr std::size_t kMaxMessages = I2C_RDWR_IOCTL_MAX_MSGS;
constexpr std::size_t kMaxMessageBytes = 8192;

// The kernel's flag values are the library's (kalo/I2cMessage.h mirrors struct i2c_msg).
static_assert(I2cMessage::Read == I2C_M_RD && I2cMessage::TenBit == I2C_M_TEN &&
              I2cMessage::ReceiveLength == I2C_M_RECV_LEN &&
              I2cMessage::IgnoreNack == I2C_M_IGNORE_NAK && I2cMessage::NoStart == I2C_M_NOSTART);

[[noreturn]] void fail(int error, const std::string& path, const std::string& what) {
    detail::raise(
        errorNumberForErrno(error),
        path + ": " + what + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")",
        error);
}

[[noreturn]] void refuse(std::size_t index, const std::string& why) {
    detail::raise(TRANSFER_INVALID_REQUEST,
                  "Invalid message " + std::to_string(index + 1) + ": " + why);
}

std::string busPath(unsigned number) {
    return "/dev/i2c-" + std::to_string(number);
}

// The adapter's function a message's flags need, or 0.
unsigned long functionFor(std::uint16_t flags) {
    unsigned long needed = 0;
    if (flags & I2cMessage::TenBit) needed |= I2C_FUNC_10BIT_ADDR;
    if (flags & I2cMessage::NoStart) needed |= I2C_FUNC_NOSTART;
    if (flags & I2cMessage::IgnoreNack) needed |= I2C_FUNC_PROTOCOL_MANGLING;
    return needed;
}

}  // namespace

LinuxI2cBus::LinuxI2cBus(std::string_view devicePath) : path_(devicePath) {
    detail::trap("LinuxI2cBus: open", [&] {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) fail(errno, path_, "cannot open the adapter");
        if (::ioctl(fd_, I2C_FUNCS, &functions_) < 0) {
            const int error = errno;
            close();
            // A device that does not know I2C_FUNCS is no I2C adapter.
            fail(error, path_, "not an I2C adapter (I2C_FUNCS failed)");
        }
    });
}

LinuxI2cBus::LinuxI2cBus(unsigned busNumber) : LinuxI2cBus(busPath(busNumber)) {}

LinuxI2cBus::~LinuxI2cBus() {
    close();
}

LinuxI2cBus::LinuxI2cBus(LinuxI2cBus&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      functions_(other.functions_) {}

LinuxI2cBus& LinuxI2cBus::operator=(LinuxI2cBus&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        functions_ = other.functions_;
    }
    return *this;
}

void LinuxI2cBus::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void LinuxI2cBus::transfer(std::span<I2cMessage> messages) {
    detail::trap("LinuxI2cBus: transfer", [&] {
        if (fd_ < 0) detail::raise(TRANSFER_ADAPTER_FAILED, path_ + ": the bus was moved from");
        if (messages.empty())
            detail::raise(TRANSFER_INVALID_REQUEST, "A transaction needs a message");
        if (messages.size() > kMaxMessages)
            detail::raise(TRANSFER_INVALID_REQUEST, "A transaction of " +
                                                        std::to_string(messages.size()) +
                                                        " messages; i2c-dev carries at most 42");
        if ((functions_ & I2C_FUNC_I2C) == 0)
            detail::raise(TRANSFER_INVALID_REQUEST,
                          path_ +
                              ": the adapter offers SMBus transfers only, no plain I2C "
                              "messages (I2C_FUNC_I2C)");
        std::vector<i2c_msg> kernel(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            I2cMessage& m = messages[i];
            if (m.address > 0x7F && (m.flags & I2cMessage::TenBit) == 0)
                refuse(i, "address " + std::to_string(m.address) + " is not a 7-bit address");
            if (m.data.size() > kMaxMessageBytes)
                refuse(i, std::to_string(m.data.size()) + " bytes; i2c-dev carries at most 8192");
            if (const unsigned long needed = functionFor(m.flags); (functions_ & needed) != needed)
                refuse(i, "the adapter " + path_ + " lacks the function its flags need");
            kernel[i].addr = m.address;
            kernel[i].flags = m.flags;
            kernel[i].len = static_cast<std::uint16_t>(m.data.size());
            kernel[i].buf = m.data.data();
            if (m.flags & I2cMessage::ReceiveLength) {
                if (!m.isRead() || m.data.size() < 1 + kSmbusBlockMax + m.trailingBytes)
                    refuse(i, "a block read needs room for " +
                                  std::to_string(1 + kSmbusBlockMax + m.trailingBytes) + " bytes");
                // i2c-dev's convention: buf[0] holds the bytes read besides the block (its
                // count and the trailing ones); the count read replaces it.
                m.data[0] = static_cast<std::uint8_t>(1 + m.trailingBytes);
            }
        }
        i2c_rdwr_ioctl_data request{kernel.data(), static_cast<std::uint32_t>(kernel.size())};
        if (::ioctl(fd_, I2C_RDWR, &request) < 0) fail(errno, path_, "I2C_RDWR failed");
        for (std::size_t i = 0; i < messages.size(); ++i) {
            I2cMessage& m = messages[i];
            if ((m.flags & I2cMessage::ReceiveLength) == 0) continue;
            const std::uint8_t count = m.data[0];
            if (count == 0 || count > kSmbusBlockMax)
                detail::raise(TRANSFER_BAD_BLOCK_LENGTH,
                              "The chip at " + std::to_string(m.address) +
                                  " sent a block length of " + std::to_string(count) +
                                  "; SMBus blocks are 1 to 32 bytes");
            m.data = m.data.first(1u + count + m.trailingBytes);
        }
    });
}

}  // namespace kalo

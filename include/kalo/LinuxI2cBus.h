#pragma once

// A real Linux I2C adapter as a kalo::I2cBus: /dev/i2c-N through the kernel's i2c-dev
// interface (I2C_RDWR), so the chip drivers run on a board's own bus or any adapter the kernel
// drives, as they run on a kalo::Bridge.
//
//   kalo::LinuxI2cBus bus("/dev/i2c-1");
//   kalo::chips::Ds1775 thermometer(bus, 0x49);
//   double celsius = thermometer.temperature();
//
// The kernel's errno becomes a kalo::Error (source "LinuxI2cBus: <call>") by
// kalo::errorNumberForErrno (kalo/Errno.h): ENXIO
// TRANSFER_ADDRESS_NACK, EIO and EREMOTEIO TRANSFER_DATA_NACK, ETIMEDOUT TRANSFER_TIMEOUT, EAGAIN
// and EBUSY TRANSFER_BUS_BUSY, EBADMSG TRANSFER_PEC_MISMATCH, EPROTO TRANSFER_BAD_BLOCK_LENGTH,
// EINVAL and EOPNOTSUPP TRANSFER_INVALID_REQUEST, anything else (the adapter gone, not an
// adapter, not allowed) TRANSFER_ADAPTER_FAILED; every description names the device and errno.
// Linux only. Each call is one ioctl, which the kernel serialises on the adapter.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"

namespace kalo {

class KALO_EXPORT LinuxI2cBus final : public I2cBus {
  public:
    /// Opens an adapter's character device ("/dev/i2c-1") and asks for its functions.
    explicit LinuxI2cBus(std::string_view devicePath);
    /// Opens /dev/i2c-`busNumber`.
    explicit LinuxI2cBus(unsigned busNumber);
    ~LinuxI2cBus() override;
    LinuxI2cBus(LinuxI2cBus&&) noexcept;
    LinuxI2cBus& operator=(LinuxI2cBus&&) noexcept;
    LinuxI2cBus(const LinuxI2cBus&) = delete;
    LinuxI2cBus& operator=(const LinuxI2cBus&) = delete;

    const std::string& devicePath() const noexcept { return path_; }
    /// The adapter's I2C_FUNC_* bits, as I2C_FUNCS reported them when it was opened.
    unsigned long functionality() const noexcept { return functions_; }

    /// One I2C_RDWR ioctl: START, the messages with a REPEATED START between them, one STOP
    /// (the adapter's driver sends a STOP after a failure as well). Refuses, before the ioctl,
    /// what the adapter lacks the function for (plain I2C, NoStart, IgnoreNack, ReceiveLength)
    /// and what i2c-dev cannot carry (more than 42 messages, more than 8192 bytes in one).
    void transfer(std::span<I2cMessage> messages) override;

  private:
    void close() noexcept;

    std::string path_;
    int fd_ = -1;
    unsigned long functions_ = 0;
};

}  // namespace kalo

#pragma once

// SMBus transfers as I2C transactions, the way the kernel emulates them for an adapter that only
// does plain I2C (i2c_smbus_xfer_emulated), with i2c-dev's checks of the arguments in front.

#include <array>
#include <cstdint>

#include "kalo/I2cBus.h"

namespace kalo::busserver {

/// i2c-dev's union i2c_smbus_data, as raw bytes: byte at [0], word at [0..1] in host order,
/// block length at [0] and the bytes after it.
using SmbusData = std::array<std::uint8_t, 34>;

struct SmbusRequest {
    std::uint16_t address = 0;
    bool tenBit = false;
    bool pec = false;
    std::uint8_t readWrite = 0;  // I2C_SMBUS_READ (1) or I2C_SMBUS_WRITE (0)
    std::uint8_t command = 0;
    std::uint32_t size = 0;  // I2C_SMBUS_QUICK ... I2C_SMBUS_I2C_BLOCK_DATA
};

/// Runs the transfer; read results land in `data`. Throws kalo::Error from the bus and
/// RequestError for arguments i2c-dev refuses (EINVAL), a wrong PEC (EBADMSG) and a bad block
/// length (EPROTO).
void smbusTransfer(I2cBus& bus, const SmbusRequest& request, SmbusData& data);

}  // namespace kalo::busserver

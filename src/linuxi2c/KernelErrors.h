#pragma once

// The library's number for an errno a kernel I2C adapter gives, by the kernel's conventions for
// I2C faults: the reverse of what kalo::errnoFor gives the programs that speak errno.

#include <cerrno>
#include <cstdint>

#include "kalo/Error.h"

namespace kalo::detail {

constexpr std::int32_t errorNumberForErrno(int error) noexcept {
    switch (error) {
        case ENXIO:  // the address phase got no ACK
            return TRANSFER_ADDRESS_NACK;
        case EIO:  // the generic error, which adapters also give for a NACK in the data phase
        case EREMOTEIO:
            return TRANSFER_DATA_NACK;
        case ETIMEDOUT:
            return TRANSFER_TIMEOUT;
        case EAGAIN:  // arbitration lost
        case EBUSY:
            return TRANSFER_BUS_BUSY;
        case EBADMSG:
            return TRANSFER_PEC_MISMATCH;
        case EPROTO:
            return TRANSFER_BAD_BLOCK_LENGTH;
        case EINVAL:
        case EOPNOTSUPP:
            return TRANSFER_INVALID_REQUEST;
        case ENOMEM:
            return RUNTIME_OUT_OF_MEMORY;
        default:  // ENODEV, ESHUTDOWN, ENOENT, EACCES, ENOTTY, ...
            return TRANSFER_ADAPTER_FAILED;
    }
}

}  // namespace kalo::detail

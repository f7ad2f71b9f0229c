#pragma once

// What a failure means to a Linux program: the errno a kernel I2C adapter gives for the same
// fault, and whether the link to the bridge is gone. Every front end that speaks errno (the bus
// server, the i2c-dev preload, Python's SMBusError) and every one that reopens a lost bridge
// (Bridge itself, the web panel, `kalo log`) asks here.
//
// Header-only, so that the i2c-dev preload, which runs inside foreign programs and links nothing
// of the library, uses the same table.

#include <cerrno>
#include <cstdint>

#include "kalo/Error.h"

namespace kalo {

/// The errno for a kalo error number, by the kernel's conventions for I2C faults (its
/// Documentation/i2c/fault-codes), each row with its reason:
///  - TRANSFER_ADDRESS_NACK: ENXIO, the address phase got no ACK (usually nothing there).
///  - TRANSFER_DATA_NACK: EIO, the kernel's code for a NACK in the data phase (i2c-algo-bit's, the
///    bit-level master the bridge is closest to; some adapters use EREMOTEIO).
///  - SLAVE_DID_NOT_ACKNOWLEDGE: EIO, a NACK the legacy classes do not place in the address or the
///    data phase, so the generic code rather than ENXIO's "nothing at that address".
///  - SERIAL_COMMUNICATION_TIMEOUT: ETIMEDOUT, the bridge did not answer in time.
///  - TRANSFER_PEC_MISMATCH: EBADMSG, a received PEC byte was wrong.
///  - TRANSFER_INTERRUPTED: EINTR, the caller's interrupt check stopped the call (Ctrl-C).
///  - TRANSFER_BAD_BLOCK_LENGTH: EPROTO, the chip broke the protocol (a block length of 0 or
///    above 32).
///  - TRANSFER_INVALID_REQUEST, the ILLEGAL_* numbers, SERIAL_INVALID_PORT_NUMBER,
///    SERIAL_INVALID_SETTING, RUNTIME_NOT_A_NUMBER, RUNTIME_INVALID_ARGUMENT: EINVAL, a bad
///    argument from the caller.
///  - SERIAL_PORT_IN_USE, SERIAL_PORT_ALREADY_OPEN, SERIAL_INVALID_WHILE_OPEN: EBUSY, the port is
///    held (by another program, or open here already).
///  - SERIAL_PORT_NOT_OPEN: EBADF, a handle that is closed, as the kernel answers a closed fd.
///  - SERIAL_DEVICE_DISCONNECTED, SERIAL_CANNOT_OPEN, SERIAL_CANNOT_CONFIGURE,
///    SERIAL_NOT_A_SERIAL_DEVICE: ENODEV, the adapter is gone or is not one.
///  - SERIAL_READ_FAILED, SERIAL_WRITE_FAILED: EIO, the port's input or output failed, as a USB
///    adapter's failed transfer gives.
///  - RUNTIME_OUT_OF_MEMORY: ENOMEM.
///  - TRANSFER_TIMEOUT: ETIMEDOUT, and TRANSFER_BUS_BUSY: EBUSY, the kernel adapter's own faults
///    as kalo::LinuxI2cBus met them (EAGAIN, arbitration lost, arrives as TRANSFER_BUS_BUSY too).
///  - TRANSFER_ADAPTER_FAILED: ENODEV, the adapter cannot be used.
///  - CHIP_VALUE_OUT_OF_RANGE: EINVAL, a value a chip cannot hold, from the caller.
///  - anything else (CHIP_NO_RESULT, START_CONDITION_FAILED, ...) (START_CONDITION_FAILED, ...):
///  EIO, the generic I/O error.
constexpr int errnoFor(std::int32_t number) noexcept {
    switch (number) {
        case TRANSFER_ADDRESS_NACK:
            return ENXIO;
        case TRANSFER_DATA_NACK:
        case SLAVE_DID_NOT_ACKNOWLEDGE:
            return EIO;
        case SERIAL_COMMUNICATION_TIMEOUT:
            return ETIMEDOUT;
        case TRANSFER_PEC_MISMATCH:
            return EBADMSG;
        case TRANSFER_INTERRUPTED:
            return EINTR;
        case TRANSFER_BAD_BLOCK_LENGTH:
            return EPROTO;
        case TRANSFER_INVALID_REQUEST:
        case ILLEGAL_DEVICE_ADDRESS:
        case ILLEGAL_CONVERSION_RESOLUTION:
        case ILLEGAL_FAULT_TOLERANCE_COUNT:
        case ILLEGAL_GAIN:
        case ILLEGAL_SAMPLE_RATE:
        case SERIAL_INVALID_PORT_NUMBER:
        case SERIAL_INVALID_SETTING:
        case RUNTIME_NOT_A_NUMBER:
        case RUNTIME_INVALID_ARGUMENT:
        case CHIP_VALUE_OUT_OF_RANGE:
            return EINVAL;
        case TRANSFER_TIMEOUT:
            return ETIMEDOUT;
        case TRANSFER_BUS_BUSY:
            return EBUSY;
        case TRANSFER_ADAPTER_FAILED:
            return ENODEV;
        case SERIAL_PORT_IN_USE:
        case SERIAL_PORT_ALREADY_OPEN:
        case SERIAL_INVALID_WHILE_OPEN:
            return EBUSY;
        case SERIAL_PORT_NOT_OPEN:
            return EBADF;
        case SERIAL_DEVICE_DISCONNECTED:
        case SERIAL_CANNOT_OPEN:
        case SERIAL_CANNOT_CONFIGURE:
        case SERIAL_NOT_A_SERIAL_DEVICE:
            return ENODEV;
        case RUNTIME_OUT_OF_MEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

/// The number for an errno a kernel I2C adapter gives (kalo::LinuxI2cBus), the reverse of
/// errnoFor for the kernel's I2C fault codes:
///  - ENXIO: TRANSFER_ADDRESS_NACK, the address phase got no ACK.
///  - EIO, EREMOTEIO: TRANSFER_DATA_NACK, the codes adapters give for a NACK in the data phase
///    (EIO is the generic code too, but after an acknowledged address it is nearly always this).
///  - ETIMEDOUT: TRANSFER_TIMEOUT; EAGAIN (arbitration lost), EBUSY: TRANSFER_BUS_BUSY.
///  - EBADMSG: TRANSFER_PEC_MISMATCH; EPROTO: TRANSFER_BAD_BLOCK_LENGTH.
///  - EINVAL, EOPNOTSUPP: TRANSFER_INVALID_REQUEST, a transfer the adapter cannot do.
///  - ENOMEM: RUNTIME_OUT_OF_MEMORY.
///  - anything else (ENODEV, ESHUTDOWN, ENOENT, EACCES, ENOTTY, ...): TRANSFER_ADAPTER_FAILED.
constexpr std::int32_t errorNumberForErrno(int error) noexcept {
    switch (error) {
        case ENXIO:
            return TRANSFER_ADDRESS_NACK;
        case EIO:
#ifdef EREMOTEIO  // Linux's; other systems' C libraries have no such code
        case EREMOTEIO:
#endif
            return TRANSFER_DATA_NACK;
        case ETIMEDOUT:
            return TRANSFER_TIMEOUT;
        case EAGAIN:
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
        default:
            return TRANSFER_ADAPTER_FAILED;
    }
}

/// The errno for a failure: the system's own when it gave one (Error::systemError(), so that a
/// device that may not be opened says EACCES and a missing one ENOENT, as the kernel told the
/// library and as a program opening it itself would hear), else the table's for its number.
inline int errnoFor(const Error& failure) noexcept {
    return failure.systemError() != 0 ? failure.systemError() : errnoFor(failure.number());
}

/// True when the link to the bridge is gone: the port is closed, unplugged, cannot be opened or
/// configured, or its reads or writes fail. No byte reaches the bridge until the port is opened
/// again (Bridge::reopen()), so nothing more is sent after such a failure, and front ends that
/// keep running reopen the port. A bridge that does not answer in time
/// (SERIAL_COMMUNICATION_TIMEOUT) is not gone: its late reply is still expected on the link.
constexpr bool linkLost(std::int32_t number) noexcept {
    switch (number) {
        case SERIAL_DEVICE_DISCONNECTED:
        case SERIAL_PORT_NOT_OPEN:
        case SERIAL_READ_FAILED:
        case SERIAL_WRITE_FAILED:
        case SERIAL_CANNOT_OPEN:
        case SERIAL_CANNOT_CONFIGURE:
            return true;
        default:
            return false;
    }
}

/// True when the bridge was not reached at all: the link is lost (above), the port cannot be
/// had (no such port number, in use, not a serial device), or the bridge did not answer in time.
/// Nothing on the bus was reached, so front ends that show the bridge's state (the metrics'
/// kalo_bridge_up, the poll loops) show it down. A caller's misuse of an open port
/// (SERIAL_PORT_ALREADY_OPEN, SERIAL_INVALID_WHILE_OPEN, SERIAL_INVALID_SETTING), the library's
/// own faults (RUNTIME_*) and the bus's (TRANSFER_*, CHIP_*, the conditions) leave it up.
constexpr bool bridgeUnreachable(std::int32_t number) noexcept {
    switch (number) {
        case SERIAL_COMMUNICATION_TIMEOUT:
        case SERIAL_INVALID_PORT_NUMBER:
        case SERIAL_PORT_IN_USE:
        case SERIAL_NOT_A_SERIAL_DEVICE:
            return true;
        default:
            return linkLost(number);
    }
}

}  // namespace kalo

#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "kalo/Export.h"

namespace kalo {

/// The library's own error numbers, each with one fixed description (see errorDescription()).
/// As signed 32-bit values they are negative.
enum ErrorNumber : std::int32_t {
    SERIAL_COMMUNICATION_TIMEOUT = static_cast<std::int32_t>(0x80040201u),
    START_CONDITION_FAILED = static_cast<std::int32_t>(0x80040202u),
    REPEATED_START_CONDITION_FAILED = static_cast<std::int32_t>(0x80040203u),
    STOP_CONDITION_FAILED = static_cast<std::int32_t>(0x80040204u),
    SOFTWARE_RESET_FAILED = static_cast<std::int32_t>(0x80040205u),
    SEND_BYTE_FAILED = static_cast<std::int32_t>(0x80040206u),
    RECEIVE_BYTE_FAILED = static_cast<std::int32_t>(0x80040207u),
    MASTER_ACK_FAILED = static_cast<std::int32_t>(0x80040208u),
    MASTER_NACK_FAILED = static_cast<std::int32_t>(0x80040209u),
    SLAVE_DID_NOT_ACKNOWLEDGE = static_cast<std::int32_t>(0x8004020Au),
    ILLEGAL_DEVICE_ADDRESS = static_cast<std::int32_t>(0x8004020Bu),
    ILLEGAL_CONVERSION_RESOLUTION = static_cast<std::int32_t>(0x8004020Cu),
    ILLEGAL_FAULT_TOLERANCE_COUNT = static_cast<std::int32_t>(0x8004020Du),
    ILLEGAL_GAIN = static_cast<std::int32_t>(0x8004020Eu),
    ILLEGAL_SAMPLE_RATE = static_cast<std::int32_t>(0x8004020Fu),
};

/// Errors of the serial layer (the port under the bridge). Their numbers are stable; their
/// descriptions name the device and the operating system's reason, so they vary.
enum SerialErrorNumber : std::int32_t {
    SERIAL_INVALID_PORT_NUMBER = static_cast<std::int32_t>(0x80040301u),
    SERIAL_PORT_ALREADY_OPEN = static_cast<std::int32_t>(0x80040302u),
    SERIAL_INVALID_WHILE_OPEN = static_cast<std::int32_t>(0x80040303u),
    SERIAL_PORT_NOT_OPEN = static_cast<std::int32_t>(0x80040304u),
    SERIAL_PORT_IN_USE = static_cast<std::int32_t>(0x80040305u),
    SERIAL_NOT_A_SERIAL_DEVICE = static_cast<std::int32_t>(0x80040306u),
    SERIAL_CANNOT_OPEN = static_cast<std::int32_t>(0x80040307u),
    SERIAL_CANNOT_CONFIGURE = static_cast<std::int32_t>(0x80040308u),
    SERIAL_READ_FAILED = static_cast<std::int32_t>(0x80040309u),
    SERIAL_WRITE_FAILED = static_cast<std::int32_t>(0x8004030Au),
    SERIAL_DEVICE_DISCONNECTED = static_cast<std::int32_t>(0x8004030Bu),
    SERIAL_INVALID_SETTING = static_cast<std::int32_t>(0x8004030Cu),
};

/// Errors of I2C transactions and SMBus transfers (kalo::Bridge, kalo::SMBus). Their numbers are
/// stable; their descriptions say which address, message and byte, so they vary.
enum TransferErrorNumber : std::int32_t {
    /// No chip acknowledged the address of a message.
    TRANSFER_ADDRESS_NACK = static_cast<std::int32_t>(0x80040401u),
    /// The chip did not acknowledge a byte written to it.
    TRANSFER_DATA_NACK = static_cast<std::int32_t>(0x80040402u),
    /// A request the bus cannot carry out: a 10-bit or out-of-range address, a block too long,
    /// a buffer too small, no messages.
    TRANSFER_INVALID_REQUEST = static_cast<std::int32_t>(0x80040403u),
    /// The chip sent a block length outside 1..32, or fewer bytes than the transfer needs.
    TRANSFER_BAD_BLOCK_LENGTH = static_cast<std::int32_t>(0x80040404u),
    /// The packet error code received does not match the one computed.
    TRANSFER_PEC_MISMATCH = static_cast<std::int32_t>(0x80040405u),
    /// The adapter gave up on the transaction: the bus stuck, a clock stretched too long
    /// (a kernel adapter's ETIMEDOUT).
    TRANSFER_TIMEOUT = static_cast<std::int32_t>(0x80040406u),
    /// The bus was busy or the arbitration was lost to another master (EBUSY, EAGAIN).
    TRANSFER_BUS_BUSY = static_cast<std::int32_t>(0x80040407u),
    /// The adapter cannot be opened, is gone, is no I2C adapter, or failed otherwise; the
    /// description names the device and the system's reason.
    TRANSFER_ADAPTER_FAILED = static_cast<std::int32_t>(0x80040408u),
    /// The caller asked a long call to stop (its interrupt check, such as Python's Ctrl-C);
    /// the bus was stopped and the Bridge stays usable.
    TRANSFER_INTERRUPTED = static_cast<std::int32_t>(0x80040409u),
};

/// Errors of the chip drivers (kalo::chips). Their numbers are stable; their descriptions name
/// the chip and the value, so they vary.
enum ChipErrorNumber : std::int32_t {
    /// A value the chip cannot hold: a temperature outside -55..+125 degC, a field value its
    /// register does not allow, a read-only field or register written, a cell or register beyond
    /// the chip's last.
    CHIP_VALUE_OUT_OF_RANGE = static_cast<std::int32_t>(0x80040501u),
    /// The chip gave no result in its time: a thermometer still holding its power-up value after
    /// a conversion was started and waited for.
    CHIP_NO_RESULT = static_cast<std::int32_t>(0x80040502u),
};

/// Failures that come neither from the bridge nor from the port: an exception of the C++
/// runtime (out of memory, a standard-library error) caught on its way through the library.
enum RuntimeErrorNumber : std::int32_t {
    RUNTIME_OUT_OF_MEMORY = static_cast<std::int32_t>(0x800403F1u),
    RUNTIME_INTERNAL_ERROR = static_cast<std::int32_t>(0x800403F2u),
    /// A floating-point argument that is not a number (NaN) where a number is needed.
    RUNTIME_NOT_A_NUMBER = static_cast<std::int32_t>(0x800403F3u),
    /// A missing argument (a null pointer) or an out-of-range count given to the C interface.
    RUNTIME_INVALID_ARGUMENT = static_cast<std::int32_t>(0x800403F4u),
};

/// One failure as the client sees it: what failed (number), which public operation reported it
/// (source, "class: procedure") and the message (description).
class KALO_EXPORT Error : public std::runtime_error {
  public:
    Error(std::int32_t number, std::string source, std::string description);

    std::int32_t number() const noexcept { return number_; }
    const std::string& source() const noexcept { return source_; }
    const std::string& description() const noexcept { return description_; }
    /// The errno the system gave for this failure (a SystemError's), 0 when the failure is not
    /// the system's (a NACK from the bridge, a bad argument).
    int systemError() const noexcept;

  private:
    std::int32_t number_;
    std::string source_;
    std::string description_;
};

/// A failure the system refused with an errno of its own (a device that cannot be opened, an
/// adapter's failed ioctl). Several errnos share a number (EACCES, ENOENT and ENODEV are all
/// SERIAL_CANNOT_OPEN): this keeps the one that happened, for errnoFor. A class of its own, so
/// that Error keeps the layout that programs built against libkalo.so.1 allocate it with.
class KALO_EXPORT SystemError : public Error {
  public:
    SystemError(std::int32_t number, std::string source, std::string description, int systemError);

    int systemError() const noexcept { return systemError_; }

  private:
    int systemError_;
};

inline int Error::systemError() const noexcept {
    const auto* system = dynamic_cast<const SystemError*>(this);
    return system != nullptr ? system->systemError() : 0;
}

/// The fixed description of one of the library's own numbers (ErrorNumber); an empty text for
/// any other number.
KALO_EXPORT const char* errorDescription(std::int32_t number) noexcept;

}  // namespace kalo

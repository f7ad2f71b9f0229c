/*
 * Maps a kalo error number to the errno value handed to i2c-dev callers, in one stateless switch
 * where unlisted numbers become EIO.
 */
#include <cerrno>

#include "RequestError.h"
#include "kalo/Error.h"

namespace kalo::busserver {

int errnoForError(std::int32_t number) noexcept {
    switch (number) {
        case TRANSFER_ADDRESS_NACK:
        case SLAVE_DID_NOT_ACKNOWLEDGE:
            return ENXIO;  // the address phase got no ACK
        case TRANSFER_DATA_NACK:
            // Kept apart from ENXIO so that a caller can tell this from an unacknowledged address.
            return EREMOTEIO;
        case TRANSFER_INVALID_REQUEST:
        case ILLEGAL_DEVICE_ADDRESS:
            return EINVAL;
        case TRANSFER_BAD_BLOCK_LENGTH:
            return EPROTO;
        case TRANSFER_PEC_MISMATCH:
            return EBADMSG;
        case SERIAL_COMMUNICATION_TIMEOUT:
            return ETIMEDOUT;
        case SERIAL_DEVICE_DISCONNECTED:
        case SERIAL_PORT_NOT_OPEN:
        case SERIAL_CANNOT_OPEN:
        case SERIAL_READ_FAILED:
        case SERIAL_WRITE_FAILED:
            return ENODEV;  // as an adapter that went away
        case RUNTIME_OUT_OF_MEMORY:
            return ENOMEM;
        // There is no case for 0 (done), which would also give EIO: call this for failures.
        default:
            return EIO;
    }
}

}  // namespace kalo::busserver

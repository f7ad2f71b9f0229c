#pragma once

// The library's public enumerations and records.

#include <cstdint>

#include "kalo/Export.h"

namespace kalo {

/// A slave's answer to a byte sent to it, as the bridge reports it. The bridge's code byte is
/// passed on unchanged: any value other than 0 and 1 arrives as that number.
enum ACK_NACK_CODE : std::int32_t {
    ACK = 0,   ///< the slave acknowledged the byte
    NACK = 1,  ///< the slave did not acknowledge the byte
};

/// "ACK" or "NACK"; an empty text for any other code.
KALO_EXPORT const char* toString(ACK_NACK_CODE code) noexcept;

}  // namespace kalo

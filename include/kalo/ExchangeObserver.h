#pragma once

// An opt-in observer of the command exchanges with the bridge, for traces and logs. It is set per
// thread, like the port; while none is set the library records nothing and costs nothing extra.

#include <chrono>
#include <cstdint>
#include <functional>

#include "kalo/Error.h"
#include "kalo/Export.h"

namespace kalo {

/// One exchange as it ended: the command (and its data byte), the reply bytes that arrived, how
/// long it took, and the error it ended with, if any.
struct ExchangeRecord {
    std::uint8_t command = 0;
    bool hasDataByte = false;  // 0x90 and 0x91 carry a data byte
    std::uint8_t dataByte = 0;
    std::uint8_t reply[2] = {0, 0};
    std::uint8_t replyLength = 0;  // bytes of `reply` that arrived and were read
    std::chrono::nanoseconds duration{0};
    const Error* error = nullptr;  // null when the exchange succeeded
};

using ExchangeObserver = std::function<void(const ExchangeRecord&)>;

/// Sets the calling thread's observer; an empty one switches observing off. The observer runs on
/// the calling thread at the end of every exchange; it must not use the bus itself, and what it
/// throws is dropped.
KALO_EXPORT void SetExchangeObserver(ExchangeObserver observer);

}  // namespace kalo

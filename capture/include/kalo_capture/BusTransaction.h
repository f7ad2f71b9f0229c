#pragma once

// A transaction as the I2C bus saw it, condition by condition (START, repeated START, a byte with
// its acknowledge, STOP), each at the time it began. Captures are drawn from these: the waveforms
// of a VCD file and the messages of a JSON-lines file.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kalo::capture {

struct BusCondition {
    enum class Kind { Start, RepeatedStart, Byte, Stop };
    Kind kind = Kind::Byte;
    /// Since the capture began.
    std::chrono::nanoseconds at{0};
    std::uint8_t value = 0;  ///< Byte: the byte on the wire (the address byte after a START)
    bool acked = true;       ///< Byte: the receiver pulled SDA low in the ninth clock
};

struct BusTransaction {
    std::chrono::system_clock::time_point began;
    std::chrono::nanoseconds duration{0};
    std::vector<BusCondition> conditions;
    bool failed = false;
    std::string error;  ///< what failed, when it did

    /// A NACK on an address or on a byte the master sent.
    bool anyNack() const;
};

/// One message of a transaction: the bytes between a START (or repeated START) and the next.
struct CapturedMessage {
    std::uint8_t address = 0;
    bool read = false;
    bool addressAcked = true;
    std::vector<std::uint8_t> bytes;
};

/// The messages of a transaction; bytes before any START are left out.
std::vector<CapturedMessage> messagesOf(const BusTransaction& transaction);

}  // namespace kalo::capture

#pragma once

// A transaction as the I2C bus saw it, condition by condition (START, repeated START, a byte with
// its acknowledge, STOP), each at the time it began, with the exchanges with the bridge it was
// rebuilt from. Captures are drawn from the conditions (the waveforms of a VCD or sigrok session
// file, the messages of a JSON-lines file); the tool's trace is written from the exchanges.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalo/ExchangeObserver.h"

namespace kalo::capture {

struct BusCondition {
    enum class Kind { Start, RepeatedStart, Byte, Stop };
    Kind kind = Kind::Byte;
    /// Since the capture began.
    std::chrono::nanoseconds at{0};
    std::uint8_t value = 0;  ///< Byte: the byte on the wire (the address byte after a START)
    bool acked = true;       ///< Byte: the receiver pulled SDA low in the ninth clock
};

/// One exchange with the bridge, copied out of the library's record (whose error lives only
/// during the observer's call), with what its command does on the bus.
struct BusExchange {
    enum class Kind {
        Start,
        RepeatedStart,
        Stop,
        Send,           ///< a byte sent; the slave's acknowledge comes in the reply
        SendUnchecked,  ///< a byte sent; its acknowledge is left for an AckQuery
        Receive,        ///< a byte received; the master's acknowledge is left for MasterAck/Nack
        ReceiveAck,     ///< a byte received and acknowledged by the master
        ReceiveNack,    ///< a byte received and not acknowledged: the end of a read
        AckQuery,       ///< the acknowledge of the last byte sent unchecked
        MasterAck,
        MasterNack,
        BusReset,     ///< the bridge frees the bus (STOP, START, STOP)
        BridgeReset,  ///< the bridge resets itself
        Other,        ///< a command the bridge does not have
    };

    static BusExchange from(const ExchangeRecord& record);

    Kind kind = Kind::Other;
    std::uint8_t command = 0;
    bool hasDataByte = false;
    std::uint8_t dataByte = 0;
    std::vector<std::uint8_t> reply;  ///< what arrived of the reply
    std::chrono::nanoseconds duration{0};
    bool failed = false;
    std::int32_t errorNumber = 0;
    std::string errorDescription;
    /// A send: the first byte sent since the START or repeated START (an address and direction).
    bool addressByte = false;

    /// The second reply byte (the byte a receive brought, the slave's code for a checked send),
    /// when the exchange succeeded with it.
    std::optional<std::uint8_t> secondByte() const;
};

struct BusTransaction {
    std::chrono::system_clock::time_point began;
    /// From the start of the first exchange to the end of the last.
    std::chrono::nanoseconds duration{0};
    std::vector<BusCondition> conditions;
    std::vector<BusExchange> exchanges;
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
    /// A write: the index of the first byte the slave did not acknowledge.
    std::optional<std::size_t> nackAt;
};

/// The messages of a transaction; bytes before any START are left out.
std::vector<CapturedMessage> messagesOf(const BusTransaction& transaction);

/// Where a failed transaction stopped: the index of the message under way (0 before any) and
/// how many of its bytes had gone by.
std::pair<std::size_t, std::size_t> failurePoint(const BusTransaction& transaction);

}  // namespace kalo::capture

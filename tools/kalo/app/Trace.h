#pragma once

// The wire as the I2C bus saw it, rebuilt from the library's record of each exchange with the
// bridge: one line per transaction, from START to STOP.
//
//   S 0x48 W ACK 0xAA ACK Sr 0x48 R ACK 0x19 ACK 0x10 NACK P
//
// The first byte sent after S or Sr is an address byte, drawn as the 7-bit address and the
// direction bit. A received byte is followed by the master's ACK or NACK; a sent byte by the
// slave's. A failed exchange ends the line with what the bridge answered.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/ExchangeObserver.h"
#include "kalo/ObserverFanOut.h"

namespace kalo::tool {

/// One exchange, copied out of the library's record (whose error pointer lives only during the
/// observer call).
struct TracedExchange {
    std::uint8_t command = 0;
    bool hasDataByte = false;
    std::uint8_t dataByte = 0;
    std::vector<std::uint8_t> reply;
    std::chrono::nanoseconds duration{0};
    bool failed = false;
    std::int32_t errorNumber = 0;
    std::string errorDescription;

    static TracedExchange from(const ExchangeRecord& record);
    /// "91 90 -> 00 00"
    std::string bytesText() const;
    nlohmann::json toJson() const;
};

/// One transaction on the bus, or a bus or bridge reset.
struct TraceLine {
    std::string bus;
    std::vector<TracedExchange> exchanges;
    bool failed = false;
    std::chrono::nanoseconds duration{0};

    nlohmann::json toJson() const;
};

/// Turns exchanges into lines; a line is handed on as soon as it is complete.
class BusTraceRenderer {
  public:
    using Sink = std::function<void(const TraceLine&)>;
    explicit BusTraceRenderer(Sink sink) : sink_(std::move(sink)) {}

    void add(const TracedExchange& exchange);
    /// Hands on an unfinished line (a transaction without its STOP).
    void flush();

  private:
    void token(const std::string& text);
    void endLine();

    Sink sink_;
    TraceLine line_;
    bool open_ = false;
    bool expectAddress_ = false;
};

/// Records the exchanges of the session's bridge (through observer()), and prints or collects
/// the lines: in text mode each line goes to standard error at once (with the bridge's
/// bytes under it when asked for); in JSON mode the lines are kept for the final object.
class TraceRecorder {
  public:
    TraceRecorder(bool enabled, bool withBytes, bool jsonMode);
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    bool enabled() const { return enabled_; }
    /// The recording, for a kalo::Bridge's exchanges (empty while nothing observes).
    ExchangeObserver observer();
    /// Adds another observer of the same exchanges (a capture): the bridges given observer() feed
    /// it too, for as long as the subscription lives.
    kalo::ObserverFanOut<ExchangeRecord>::Subscription addObserver(ExchangeObserver observer);
    void flush();
    /// The lines collected so far (JSON mode), emptied by the call.
    nlohmann::json take();

  private:
    void print(const TraceLine& line);

    bool enabled_;
    bool withBytes_;
    bool jsonMode_;
    BusTraceRenderer renderer_;
    nlohmann::json lines_ = nlohmann::json::array();
    kalo::ObserverFanOut<ExchangeRecord> exchanges_;
    bool observing_ = false;
    kalo::ObserverFanOut<ExchangeRecord>::Subscription own_;  // the trace's, ended first
};

}  // namespace kalo::tool

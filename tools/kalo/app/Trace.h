#pragma once

// The wire as the I2C bus saw it, rebuilt from the library's record of each exchange with the
// bridge (by the captures' ExchangeAssembler): one line per transaction, from START to STOP.
//
//   S 0x48 W ACK 0xAA ACK Sr 0x48 R ACK 0x19 ACK 0x10 NACK P
//
// The first byte sent after S or Sr is an address byte, drawn as the 7-bit address and the
// direction bit. A received byte is followed by the master's ACK or NACK; a sent byte by the
// slave's. A failed exchange ends the line with what the bridge answered.

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/ExchangeObserver.h"
#include "kalo/ObserverFanOut.h"
#include "kalo_capture/ExchangeAssembler.h"

namespace kalo::tool {

/// One transaction on the bus, or a bus or bridge reset.
struct TraceLine {
    std::string bus;
    std::vector<kalo::capture::BusExchange> exchanges;
    bool failed = false;
    std::chrono::nanoseconds duration{0};  ///< the exchanges' durations added up

    /// A transaction as the capture's assembler rebuilt it, drawn as a line.
    static TraceLine of(const kalo::capture::BusTransaction& transaction);
    nlohmann::json toJson() const;
};

/// "91 90 -> 00 00"
std::string bytesText(const kalo::capture::BusExchange& exchange);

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
    kalo::capture::ExchangeAssembler assembler_;
    nlohmann::json lines_ = nlohmann::json::array();
    kalo::ObserverFanOut<ExchangeRecord> exchanges_;
    bool observing_ = false;
    kalo::ObserverFanOut<ExchangeRecord>::Subscription own_;  // the trace's, ended first
};

}  // namespace kalo::tool

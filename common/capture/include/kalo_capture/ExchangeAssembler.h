#pragma once

// Rebuilds bus transactions from the library's record of each command exchange with the bridge
// (kalo/ExchangeObserver.h): the one reading of the exchanges that the captures and the tool's
// trace share. The exchanges are the bus primitives themselves, so every acknowledge is the one
// the chip gave, for the legacy classes' commands as for a Bridge's transfers.
//
// A transaction is handed on when it has ended: after its STOP, after an exchange that failed
// (what follows, such as the STOP that frees the bus, is a transaction of its own), or at a bus
// or bridge reset, which stands alone. A START without a STOP before it goes on in the same
// transaction, as the bus sees it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "kalo/ExchangeObserver.h"
#include "kalo_capture/BusTransaction.h"

namespace kalo::capture {

class ExchangeAssembler {
  public:
    using Sink = std::function<void(const BusTransaction&)>;
    explicit ExchangeAssembler(Sink sink);

    /// One exchange as it ended; `endedAt` is when (the observer's call), on the steady clock.
    void add(const ExchangeRecord& record,
             std::chrono::steady_clock::time_point endedAt = std::chrono::steady_clock::now());
    /// Hands on a transaction still open.
    void flush();

    /// Exchanges one transaction holds at most: a stream of primitives that never sends a STOP
    /// is handed on in parts of this many.
    static constexpr std::size_t kMostExchanges = 65536;

  private:
    void end();
    void addCondition(const BusExchange& exchange, std::chrono::nanoseconds at);

    Sink sink_;
    std::chrono::steady_clock::time_point origin_;
    std::chrono::system_clock::time_point originWall_;
    std::optional<BusTransaction> open_;
    std::chrono::nanoseconds openedAt_{0};
    bool expectAddress_ = false;
    // The byte of a send whose acknowledge a later query gives, or of a receive whose acknowledge
    // the master gives next; as an index into the open transaction's conditions.
    std::optional<std::size_t> awaitingAck_;
};

}  // namespace kalo::capture

#pragma once

// Rebuilds bus transactions from the library's record of each command exchange with the bridge
// (kalo/ExchangeObserver.h). The exchanges are the bus primitives themselves, so every
// acknowledge is the one the chip gave, for the legacy classes' commands as for a Bridge's
// transfers. A transaction is handed on when its STOP has been sent (or when the next START or a
// bus reset shows it ended without one).

#include <chrono>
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

  private:
    void begin(std::chrono::nanoseconds at);
    void push(BusCondition condition);
    void end();

    Sink sink_;
    std::chrono::steady_clock::time_point origin_;
    std::chrono::system_clock::time_point originWall_;
    std::optional<BusTransaction> open_;
    std::chrono::nanoseconds openedAt_{0};
    // The byte of a send whose acknowledge a later query gives, or of a receive whose acknowledge
    // the master gives next; as an index into the open transaction's conditions.
    std::optional<std::size_t> awaitingAck_;
};

}  // namespace kalo::capture

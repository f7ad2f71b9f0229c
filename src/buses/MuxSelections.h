#pragma once

// What is selected on the muxes of one parent segment, and the one procedure that runs a channel's
// transaction there: select when needed, run, deselect when asked. Whoever owns the segment
// (a device's shared link, the bus server for its clients, a MuxedBus's own registry for other
// buses) keeps one MuxSelections and calls these with the segment's lock held.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>

#include "kalo/I2cMessage.h"
#include "kalo/MuxedBus.h"

namespace kalo::detail {

class MuxSelections {
  public:
    /// The control register's value last written to the mux at `muxAddress`; nullopt when
    /// unknown (never written, or written by someone else, or a write that failed).
    std::optional<std::uint8_t> selected(std::uint8_t muxAddress) const;

    /// The messages of a transaction that was not a channel's select went to the segment: a
    /// write of at least one byte to a mux's address may have changed its register.
    void sawTransaction(std::span<const I2cMessage> messages);

    /// Every selection unknown (the device reopened: the mux may have been reset).
    void forgetAll() { selected_.clear(); }

    /// Runs `messages` on channel `where` through `run` (one transaction on the parent): the
    /// select first unless it is known to be selected, the deselect after with DeselectAll.
    void runOnChannel(const MuxChannel& where, std::span<I2cMessage> messages,
                      const std::function<void(std::span<I2cMessage>)>& run);

  private:
    // Only muxes a channel was selected on are tracked: a write elsewhere is no mux's.
    std::map<std::uint8_t, std::optional<std::uint8_t>> selected_;
};

/// Refuses an address or a channel that cannot be a TCA9548A's (TRANSFER_INVALID_REQUEST).
void checkMuxChannel(const MuxChannel& where);

}  // namespace kalo::detail

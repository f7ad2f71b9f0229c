#pragma once

// One channel of a TCA9548A (or PCA9548A: the same control register) as a bus of its own, as
// Linux's i2c-mux-pca954x gives each channel a /dev/i2c-N. A transaction on it first writes the
// mux's control register to select the channel, unless the last selection on that parent bus was
// already this channel, then runs, and with MuxIdle::DeselectAll writes 0 after it (the kernel's
// idle_state). The select, the transaction and the deselect run under the parent's lock, so two
// handles on two channels of one mux never put a select between another's select and transfer.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   kalo::MuxedBus left(bridge, 0x70, 0), right(bridge, 0x70, 1);
//   kalo::SMBus(left).readByteData(0x76, 0xD0);   // the BME280 behind channel 0
//   kalo::SMBus(right).readByteData(0x76, 0xD0);  // the one behind channel 1
//
// The selection is tracked per parent segment: on a Bridge, per device for the whole process
// (every Bridge on it shares it), and through a bus server by the server itself, for all its
// clients; on any other I2cBus, among the MuxedBuses of that object. A write to the mux's address
// that does not come from a MuxedBus (through the Bridge, or through the server, however sent)
// makes the tracked selection unknown, so the next channel transaction selects again. A mux of
// another process on the same device without a server is beyond reach, as two programs writing
// one chip's registers are.

#include <cstdint>
#include <memory>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"

namespace kalo {

/// What a channel's transaction leaves selected, as the kernel's idle_state.
enum class MuxIdle : std::uint8_t {
    /// The channel stays selected (MUX_IDLE_AS_IS): the next transaction on it costs no select.
    KeepChannel = 0,
    /// Every channel is deselected after each transaction (MUX_IDLE_DISCONNECT): chips behind
    /// the mux are off the parent segment between transactions.
    DeselectAll = 1,
};

/// The place of a channel: the mux's address on its parent segment and the channel, 0..7.
struct MuxChannel {
    static constexpr unsigned kChannels = 8;
    std::uint8_t muxAddress = 0x70;
    std::uint8_t channel = 0;
    MuxIdle idle = MuxIdle::KeepChannel;

    /// The control register's value that selects this channel alone.
    std::uint8_t selectMask() const noexcept { return static_cast<std::uint8_t>(1u << channel); }
};

class KALO_EXPORT MuxedBus final : public I2cBus {
  public:
    /// Channel `channel` (0..7) of the mux at `muxAddress` (0x08..0x77) on `parent`, which must
    /// outlive this object. A bad address or channel is TRANSFER_INVALID_REQUEST.
    MuxedBus(I2cBus& parent, std::uint8_t muxAddress, unsigned channel,
             MuxIdle idle = MuxIdle::KeepChannel);
    explicit MuxedBus(I2cBus& parent, MuxChannel where);
    ~MuxedBus() override;
    MuxedBus(const MuxedBus&) = delete;
    MuxedBus& operator=(const MuxedBus&) = delete;

    I2cBus& parent() const noexcept { return parent_; }
    const MuxChannel& where() const noexcept { return where_; }

    /// Selects the channel (unless it is the one selected last), runs the messages and, with
    /// MuxIdle::DeselectAll, deselects every channel. A select that fails fails the transaction
    /// with its error (TRANSFER_ADDRESS_NACK, ENXIO, when no mux answers) and the messages are
    /// not sent. A deselect that fails after the transaction leaves its result as it was (the
    /// kernel's rule) and the selection unknown.
    void transfer(std::span<I2cMessage> messages) override;

  private:
    struct Segment;
    I2cBus& parent_;
    MuxChannel where_;
    std::shared_ptr<Segment> segment_;  // the selections of a parent that is not a Bridge
};

}  // namespace kalo

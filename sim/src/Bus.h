#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalo_sim/ChipModel.h"
#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim::detail {

/// The reply of one command and what the bus did.
struct Outcome {
    std::vector<std::uint8_t> reply;
    std::string description;
};

/// The I2C bus beneath the bridge's commands: the bridge's own segment, and the segments behind
/// the channels of the multiplexers on it. Every member is called with the bus lock held.
///
/// The lines are open-drain: an address byte reaches every chip at that address on the bridge's
/// segment and behind each connected channel; it is acknowledged when any of them acknowledges,
/// and those that did take the rest of the transaction together (each byte written reaches all,
/// a byte read is the AND of what they put on the bus, SDA low winning).
class Bus {
  public:
    Bus(std::shared_ptr<std::mutex> mutex, std::shared_ptr<SimClock> clock);

    /// Places a chip; throws std::invalid_argument for an address outside its range or taken on
    /// its segment, or a multiplexer channel that is not there.
    void place(std::shared_ptr<ChipModel> chip, const ChipAddress& where);
    /// Throws std::out_of_range when no chip is there, std::invalid_argument for a multiplexer
    /// with chips still behind its channels.
    void remove(const ChipAddress& where);
    ChipModel* at(const ChipAddress& where) const;
    /// The chips of the bridge's own segment, by address.
    std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> placements() const;
    /// Every chip, with where it sits, in ChipAddress order.
    std::vector<std::pair<ChipAddress, std::shared_ptr<ChipModel>>> allPlacements() const;

    /// Number of data bytes that follow the command byte.
    static int dataBytes(std::uint8_t command) {
        return command == 0x90 || command == 0x91 ? 1 : 0;
    }
    /// Number of reply bytes of a command.
    static int replyBytes(std::uint8_t command);
    /// The reply of a failed command with the given status (the second byte where there is one).
    static std::vector<std::uint8_t> failedReply(std::uint8_t command, std::uint8_t status);

    /// Carries out one command. With nack set, the byte of a send is not acknowledged and never
    /// reaches a chip.
    Outcome execute(std::uint8_t command, std::uint8_t data, bool nack);
    /// The bridge restarts: the bus is released and idle, the acknowledge status forgotten.
    void reset();

    /// A slave holds SDA low until a receive clocks it free.
    void holdSda(std::uint8_t address) { sdaHolder_ = address; }
    bool sdaHeld() const { return sdaHolder_.has_value(); }

    BusState state() const { return state_; }
    std::uint8_t lastAck() const { return lastAck_; }

  private:
    // A segment of the bus: the bridge's own (kBridgeSegment), or a multiplexer's channel.
    using SegmentKey = int;
    static constexpr SegmentKey kBridgeSegment = -1;
    static SegmentKey segmentOf(const ChipAddress& where) {
        return where.mux ? *where.mux * 8 + where.channel : kBridgeSegment;
    }
    /// The chips an address byte for `address` reaches now.
    std::vector<std::pair<ChipAddress, ChipModel*>> reachedBy(std::uint8_t address) const;
    std::string selectedName() const;
    void releaseForStart();
    void stop();
    void endDeclined(bool stop);
    Outcome send(std::uint8_t command, std::uint8_t byte, bool nack);
    Outcome receive(std::uint8_t command);
    Outcome whileSdaHeld(std::uint8_t command);

    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<SimClock> clock_;
    // Each segment's chips by the addresses they answer at (a 24xx00 at each of its range).
    std::map<SegmentKey, std::map<std::uint8_t, std::shared_ptr<ChipModel>>> segments_;
    std::vector<std::pair<ChipAddress, std::shared_ptr<ChipModel>>> placements_;
    BusState state_ = BusState::Idle;
    // The chips that acknowledged the address byte of the transaction under way, with where.
    std::vector<std::pair<ChipAddress, ChipModel*>> selected_;
    // Those that declined it but follow the message's end (ChipModel::followsDeclinedMessages).
    std::vector<ChipModel*> declined_;
    std::uint8_t selectedAddress_ = 0;
    std::uint8_t lastAck_ = 0x01;
    bool ackPending_ = false;
    std::optional<std::uint8_t> sdaHolder_;
};

}  // namespace kalo::sim::detail

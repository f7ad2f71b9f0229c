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

/// The I2C bus beneath the bridge's commands. Every member is called with the bus lock held.
class Bus {
  public:
    Bus(std::shared_ptr<std::mutex> mutex, std::shared_ptr<SimClock> clock);

    /// Places a chip; throws std::invalid_argument for an address outside its range or taken.
    void place(std::shared_ptr<ChipModel> chip, std::uint8_t address);
    void remove(std::uint8_t address);
    ChipModel* at(std::uint8_t address) const;
    std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> placements() const;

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
    std::string selectedName() const;
    void releaseForStart();
    void stop();
    Outcome send(std::uint8_t command, std::uint8_t byte, bool nack);
    Outcome receive(std::uint8_t command);
    Outcome whileSdaHeld(std::uint8_t command);

    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<SimClock> clock_;
    std::map<std::uint8_t, std::shared_ptr<ChipModel>> byAddress_;
    std::vector<std::pair<std::uint8_t, std::shared_ptr<ChipModel>>> placements_;
    BusState state_ = BusState::Idle;
    ChipModel* selected_ = nullptr;
    std::uint8_t selectedAddress_ = 0;
    std::uint8_t lastAck_ = 0x01;
    bool ackPending_ = false;
    std::optional<std::uint8_t> sdaHolder_;
};

}  // namespace kalo::sim::detail

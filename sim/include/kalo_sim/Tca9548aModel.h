#pragma once

#include <cstdint>
#include <optional>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// TCA9548A 8-channel I2C switch, 0x70..0x77 (also the PCA9548A, which has the same register).
///
/// One control register and no pointer: bit n connects downstream channel n to the bridge's
/// segment, any number of channels at once. A byte written is the new control value, which takes
/// effect at the next STOP on the bus (of several bytes in one transaction, the last); every byte
/// is acknowledged. Each byte read is the control register. Power-up and reset: 0x00, no channel
/// connected. Chips are placed behind a channel with a ChipAddress; while their channel is
/// connected they answer beside the chips of the bridge's segment, as open-drain lines do (see
/// SimulatedBridge). Senses nothing.
class Tca9548aModel : public ChipModel {
  public:
    static constexpr int kChannels = 8;

    Tca9548aModel();

    std::string_view typeName() const override { return "tca9548a"; }
    AddressRange addressRange() const override { return {0x70, 0x77}; }
    int channels() const override { return kChannels; }

    /// The control register: bit n set while channel n is connected.
    std::uint8_t control() const;
    /// The RESET pin pulled low: the control register returns to 0x00 (no channel connected) and
    /// a selection written but not yet taken by a STOP is dropped.
    void reset();

  protected:
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onBusStop() override;
    std::uint32_t onConnectedChannels() const override { return control_; }
    void onPowerCycle() override;

  private:
    std::uint8_t control_ = 0x00;
    std::optional<std::uint8_t> written_;  // taken at the next STOP
};

}  // namespace kalo::sim

#pragma once

#include <cstdint>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// PCF8574A 8-bit quasi-bidirectional I/O expander, 0x38..0x3F.
///
/// No command byte: every byte written sets the port latch (all are acknowledged); every byte read
/// returns the pin levels. A pin whose latch is 0 is driven low; a pin whose latch is 1 is pulled
/// high weakly and shows the outside level.
class Pcf8574aModel : public ChipModel {
  public:
    Pcf8574aModel();

    std::string_view typeName() const override { return "pcf8574a"; }
    AddressRange addressRange() const override { return {0x38, 0x3F}; }

    /// What the outside does to each pin: 0 = drives it low, 1 = leaves it alone (0xFF at
    /// creation).
    void setExternalLevels(std::uint8_t levels);
    std::uint8_t externalLevels() const;
    std::vector<Sensed> sensed() const override;
    std::uint8_t latch() const;
    /// The levels on the pins (latch AND outside).
    std::uint8_t pinLevels() const;

  protected:
    void onSense(std::string_view quantity, double value) override;
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onPowerCycle() override;

  private:
    std::uint8_t latch_ = 0xFF;
    std::uint8_t external_ = 0xFF;
};

}  // namespace kalo::sim

#pragma once

// A chip that exists only in the test tree, to show that a chip is one driver file, one simulator
// model and one registration: the HY01, a humidity sensor with an alarm threshold, four output
// pins and a reset command. Its driver (TestChipDriver.cpp) and its model (TestChipModel.cpp)
// share nothing but the data sheet below, as the library's drivers and the simulator's models
// share nothing.
//
// Data sheet. 7-bit address 0x60..0x63. A register pointer, written as the first byte after the
// write address; a read returns the register it points at.
//   0x00 humidity       read-only, 0..100 %RH
//   0x01 alarm          the threshold, 0..100 %RH (power-up 80)
//   0x02 configuration  bit 0 heater, bits 2..1 rate (1, 2, 4, 8 Hz)
//   0x03 outputs        the latches of pins 0..3 (power-up 0x0F, the high bits read 0)
//   0x04 pins           read-only: each pin's level, its latch AND what drives it from outside
//   0x05 command        write 0x5A: every register to its power-up value
//   0x06 id             read-only: 0xA1, the chip's id

#include <cstdint>
#include <memory>

#include "kalo/chips/Catalog.h"
#include "kalo_sim/ChipModel.h"

namespace kalo::testchip {

/// The chip type, as its driver declares it.
const kalo::chips::ChipType& hy01Type();

/// The simulated chip.
class Hy01Model : public kalo::sim::ChipModel {
  public:
    Hy01Model();
    std::string_view typeName() const override { return "hy01"; }
    kalo::sim::AddressRange addressRange() const override { return {0x60, 0x63}; }

    void setHumidity(std::uint8_t percent);
    std::vector<kalo::sim::Sensed> sensed() const override;
    void setExternalLevels(std::uint8_t levels);
    std::uint8_t reg(std::uint8_t address) const;

  protected:
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;
    void onSense(std::string_view quantity, double value) override;

  private:
    std::uint8_t peek(std::uint8_t address) const;
    std::uint8_t humidity_ = 40, alarm_ = 80, configuration_ = 0, outputs_ = 0x0F;
    std::uint8_t external_ = 0x0F;
    std::uint8_t pointer_ = 0;
    bool pointerWritten_ = false;
};

/// Adds the HY01 to the chip layer's catalog and to the simulator's models: the call each test
/// build of a front end makes, once, before the front end starts. Safe to call again.
void registerHy01();

}  // namespace kalo::testchip

#pragma once

#include <cstdint>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// DS1631 thermometer and thermostat, 0x48..0x4F.
///
/// Commands after the write address: 0x51 start converting, 0x22 stop, 0x54 software power-on
/// reset, 0xAA temperature (2 bytes), 0xA1 TH and 0xA2 TL (2 bytes, read or write), 0xAC
/// configuration (1 byte, read or write). Model choices:
/// - the temperature register reads -60 degC (0xC400) from power-up until the first conversion;
/// - a read transaction without a command byte reads the register of the last command (0xAA after
///   power-up); reading on repeats the register (MSB, LSB, MSB, ...); a read transaction sees
///   the temperature as it was when the read address came;
/// - an unknown command byte, and bytes beyond what the command takes, are not acknowledged;
/// - a write of TH, TL or the configuration takes effect at the STOP and starts an EEPROM write of
///   10 ms (chip time) during which NVB reads 1; writes while NVB is 1 are acknowledged but
///   ignored;
/// - in continuous mode DONE reads 0 until the first conversion has finished, 1 afterwards;
/// - a conversion quantises the sensed temperature downwards to the resolution, clamped to
///   -55..+125 degC, and sets THF when T >= TH and TLF when T <= TL.
class Ds1631Model : public ChipModel {
  public:
    Ds1631Model();

    std::string_view typeName() const override { return "ds1631"; }
    AddressRange addressRange() const override { return {0x48, 0x4F}; }

    /// The temperature the chip senses, in degrees Celsius (25 degC at creation).
    void setTemperature(double degreesCelsius);
    double temperature() const;
    std::vector<Sensed> sensed() const override;

    std::uint16_t temperatureRegister() const;
    std::uint8_t configuration() const;
    std::uint16_t thRegister() const;
    std::uint16_t tlRegister() const;
    /// Preloads the thresholds' EEPROM, as if the chip had been programmed before.
    void setThRegister(std::uint16_t value);
    void setTlRegister(std::uint16_t value);
    /// True while a conversion runs (one-shot, or continuous mode).
    bool converting() const;
    /// True during the EEPROM write after a TH, TL or configuration write.
    bool eepromBusy() const;
    /// The conversion time at a resolution of 9..12 bits, in chip time (ms).
    static double conversionMilliseconds(int bits);
    static constexpr double kEepromWriteMilliseconds = 10.0;

  protected:
    void onSense(std::string_view quantity, double value) override;
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    void advance();
    int resolutionBits() const;
    void finishConversion();
    void startEepromWrite();
    std::uint8_t configurationByte() const;

    double sensed_ = 25.0;
    // Non-volatile.
    std::uint16_t th_ = 0x0F00;
    std::uint16_t tl_ = 0x0A00;
    std::uint8_t eepromBits_ = 0x00;  // POL and 1SHOT
    // Volatile.
    std::uint16_t temperature_ = 0xC400;
    std::uint8_t flags_ = 0x00;  // THF, TLF
    std::uint8_t resolution_ = 0x03;
    bool done_ = true;
    bool converting_ = false;
    bool continuous_ = false;
    SimClock::Clock::time_point conversionEnd_{};
    SimClock::Clock::time_point eepromEnd_{};
    // Transaction.
    std::uint16_t latched_ = 0;    // the temperature as the running read sees it
    std::uint8_t command_ = 0xAA;  // the register a read returns
    std::uint8_t txCommand_ = 0;   // this transaction's command byte
    bool haveCommand_ = false;
    bool reading_ = false;
    std::uint8_t data_[2] = {0, 0};
    int dataCount_ = 0;
    int readIndex_ = 0;
};

}  // namespace kalo::sim

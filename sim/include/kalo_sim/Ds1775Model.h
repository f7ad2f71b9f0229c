#pragma once

#include <cstdint>

#include "kalo_sim/PointerRegisterModel.h"

namespace kalo::sim {

/// DS1775 thermometer and thermostat, 0x48..0x4F.
///
/// A register pointer, written as the first byte after the write address and kept between
/// transactions: 0x00 temperature (read-only), 0x01 configuration, 0x02 T_HYST, 0x03 T_OS. The chip
/// converts continuously from power-up unless shut down (configuration bit 0). Model choices:
/// - the temperature register reads 0 until the first conversion has finished;
/// - pointer values above 0x03, data bytes written to the temperature register and bytes beyond a
///   register's size are not acknowledged;
/// - T_OS and T_HYST keep the 12 significant bits written (the low nibble reads 0);
/// - a read transaction sees the temperature as it was when the read address came;
/// - reading on repeats the register (MSB, LSB, MSB, ...); a write takes effect with each byte
///   (a two-byte register when its LSB arrives).
class Ds1775Model : public PointerRegisterModel {
  public:
    Ds1775Model();

    std::string_view typeName() const override { return "ds1775"; }
    AddressRange addressRange() const override { return {0x48, 0x4F}; }

    void setTemperature(double degreesCelsius);
    double temperature() const;
    std::vector<Sensed> sensed() const override;

    std::uint16_t temperatureRegister() const;
    std::uint8_t configuration() const;
    std::uint16_t tOsRegister() const;
    std::uint16_t tHystRegister() const;
    /// The longest conversion time at a resolution of 9..12 bits, in chip time (ms).
    static double conversionMilliseconds(int bits);

  protected:
    void onSense(std::string_view quantity, double value) override;

  private:
    void advance() override;
    int registerBytes(std::uint8_t pointer) const override;
    bool writable(std::uint8_t pointer) const override;
    std::uint16_t readRegister(std::uint8_t pointer) override;
    void writeRegister(std::uint8_t pointer, std::uint16_t value) override;
    void powerUpRegisters() override;
    int resolutionBits() const;

    double sensed_ = 25.0;
    std::uint16_t temperature_ = 0x0000;
    std::uint8_t config_ = 0x00;
    std::uint16_t tOs_ = 0x5000;
    std::uint16_t tHyst_ = 0x4B00;
    SimClock::Clock::time_point conversionEnd_{};
};

}  // namespace kalo::sim

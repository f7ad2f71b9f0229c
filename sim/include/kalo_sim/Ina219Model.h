#pragma once

#include <cstdint>

#include "kalo_sim/PointerRegisterModel.h"

namespace kalo::sim {

/// INA219 current and power monitor, 0x40..0x4F.
///
/// Six 16-bit registers behind a register pointer kept between transactions, most significant
/// byte first: 0x00 configuration (power-up 0x399F), 0x01 shunt voltage, 0x02 bus voltage, 0x03
/// power, 0x04 current, 0x05 calibration (power-up 0). At the end of each conversion the shunt
/// voltage (current x shunt resistance, in 10 µV, clipped to the PG range) and the bus voltage
/// (4 mV steps in bits 15..3) are taken as the mode says, then current = shunt x cal / 4096 and
/// power = current x BD / 5000 are computed, both 0 while the calibration is 0, and CNVR is set.
///
/// Senses `bus_voltage` (V, 0 to 26, default 5.0), `current` (A through the shunt, -100 to 100,
/// default 0) and `shunt_resistance` (ohm, 0.001 to 100, default 0.1).
///
/// Model choices where the data sheet leaves it open:
/// - a conversion cycle takes the shunt's and the bus's ADC times (BADC/SADC: 84 us ... 68.1 ms,
///   codes 01xx as 00xx, 1000 as 0011) added where the mode converts both; the registers change
///   at its end only;
/// - continuous modes (5..7) repeat the cycle; writing a triggered mode (1..3) starts one cycle,
///   a re-write another; power-down (0) and ADC off (4) stop converting, the registers keep
///   their values; writing the configuration clears CNVR and starts afresh;
/// - CNVR is cleared when a read of the power register begins; OVF tells whether the last
///   cycle's current or power went beyond its register (then held at its limit);
/// - power is computed from the current's magnitude (the register is unsigned); the arithmetic
///   truncates toward zero; a calibration written counts from the next cycle's end;
/// - a code is the nearest step, whatever the ADC resolution; the bus code is clipped to the
///   range (4000 at 16 V, 8000 at 32 V);
/// - RST (bit 15) resets every register, calibration included, and reads 0; bit 14 reads 0;
///   calibration bit 0 reads 0;
/// - pointer values above 0x05, data bytes written to a read-only register and bytes beyond two
///   are not acknowledged; a read repeats the register (MSB, LSB, MSB, ...) as it was when the
///   read address came.
class Ina219Model : public PointerRegisterModel {
  public:
    Ina219Model();

    std::string_view typeName() const override { return "ina219"; }
    AddressRange addressRange() const override { return {0x40, 0x4F}; }

    void setBusVoltage(double volts);
    void setCurrent(double amperes);
    void setShuntResistance(double ohms);
    std::vector<Sensed> sensed() const override;

    /// Register by pointer (0x00..0x05), as a read would see it now.
    std::uint16_t registerValue(std::uint8_t pointer) const;
    /// One cycle of a configuration, in chip time (ms).
    static double cycleMilliseconds(std::uint16_t configuration);

  protected:
    void onSense(std::string_view quantity, double value) override;

  private:
    void advance() override;
    bool writable(std::uint8_t pointer) const override;
    std::uint16_t readRegister(std::uint8_t pointer) override;
    void writeRegister(std::uint8_t pointer, std::uint16_t value) override;
    void powerUpRegisters() override;
    void convert();
    void startCycle();
    void resetRegisters();
    std::uint16_t busRegister() const;
    std::uint16_t read(std::uint8_t pointer) const;

    double busVolts_ = 5.0;
    double amperes_ = 0.0;
    double shuntOhms_ = 0.1;

    std::uint16_t config_ = 0x399F;
    std::int16_t shunt_ = 0;
    std::uint16_t busCode_ = 0;  // BD
    bool ready_ = false;         // CNVR
    bool overflow_ = false;      // OVF
    std::uint16_t power_ = 0;
    std::int16_t current_ = 0;
    std::uint16_t calibration_ = 0;
    bool converting_ = false;
    SimClock::Clock::time_point cycleEnd_{};
};

}  // namespace kalo::sim

#pragma once

#include <cstdint>
#include <vector>

#include "kalo_sim/PointerRegisterModel.h"

namespace kalo::sim {

/// NXP PCT2075 thermometer and thermal watchdog (LM75-compatible) at 0x28..0x2F, 0x35..0x37,
/// 0x48..0x4F or 0x70..0x77. Senses `temperature` (degC, -55..125, default 25).
///
/// A register pointer, the first byte after the write address, kept between transactions: 0x00
/// temperature (read-only, 11 bits in bits 15..5, 0.125 degC), 0x01 configuration (bits 4..3
/// fault queue 1/2/4/6, bit 2 OS polarity, bit 1 interrupt mode, bit 0 shutdown), 0x02 T_HYST
/// and 0x03 T_OS (9 bits in bits 15..7, 0.5 degC), 0x04 T_IDLE (bits 4..0: the sampling period
/// in 100 ms). Power-up: temperature 0x0000, configuration 0x00, T_HYST 75 degC, T_OS 80 degC,
/// T_IDLE 1 (100 ms), pointer 0. The chip converts once a sampling period unless shut down.
///
/// The OS output: in comparator mode active once the temperature was above T_OS for as many
/// conversions in a row as the fault queue says, inactive once it was below T_HYST as many times;
/// in interrupt mode the same events make it active, and any read of the chip makes it inactive
/// again (above T_OS first, then below T_HYST, and so on). Its level follows OS_POL.
///
/// Model choices where the data sheet leaves it open:
/// - the temperature reads 0x0000 until the first conversion, one sampling period after power-up
///   (or after the end of a shutdown);
/// - pointer values above 0x04, bytes written to the temperature register and bytes beyond a
///   register's size are not acknowledged; reserved bits (configuration 7..5, T_IDLE 7..5, the
///   limits' bits 6..0) read 0;
/// - T_IDLE 0 samples as 1 does (every 100 ms);
/// - reading on repeats the register (MSB, LSB, MSB, ...); a 1-byte read of a 2-byte register
///   gives its MSB; a write takes effect with each byte (a two-byte register with its LSB);
/// - in shutdown the OS output keeps its state; a change of the configuration's mode bit makes
///   OS inactive and starts the fault count anew.
class Pct2075Model : public PointerRegisterModel {
  public:
    Pct2075Model();

    std::string_view typeName() const override { return "pct2075"; }
    AddressRange addressRange() const override { return {0x28, 0x77}; }
    std::vector<AddressRange> addressRanges() const override {
        return {{0x28, 0x2F}, {0x35, 0x37}, {0x48, 0x4F}, {0x70, 0x77}};
    }

    void setTemperature(double degreesCelsius);
    double temperature() const;
    std::vector<Sensed> sensed() const override;

    std::uint16_t temperatureRegister() const;
    std::uint8_t configuration() const;
    std::uint16_t tOsRegister() const;
    std::uint16_t tHystRegister() const;
    std::uint8_t tIdle() const;
    /// Whether the OS output is active, and its level (active high or low as OS_POL says).
    bool osActive() const;
    bool osHigh() const;

  protected:
    void onSense(std::string_view quantity, double value) override;

  private:
    void advance() override;
    int registerBytes(std::uint8_t pointer) const override;
    bool writable(std::uint8_t pointer) const override;
    std::uint16_t readRegister(std::uint8_t pointer) override;
    void writeRegister(std::uint8_t pointer, std::uint16_t value) override;
    void onReadAddress() override;
    void powerUpRegisters() override;
    void convert();
    SimClock::Clock::duration samplingPeriod() const;

    double sensed_ = 25.0;
    std::uint16_t temperature_ = 0;
    std::uint8_t config_ = 0;
    std::uint16_t tHyst_ = 0x4B00;
    std::uint16_t tOs_ = 0x5000;
    std::uint8_t tIdle_ = 0x01;
    SimClock::Clock::time_point nextConversion_{};
    bool osActive_ = false;
    bool awaitingLow_ = false;  // interrupt mode: the next event is a fall below T_HYST
    int faults_ = 0;            // conversions in a row that point to the next event
};

}  // namespace kalo::sim

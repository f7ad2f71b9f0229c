#pragma once

#include <array>
#include <cstdint>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// Bosch BME280 humidity, pressure and temperature sensor, 0x76..0x77.
///
/// Senses temperature (degC, -40..85, 25 at creation), pressure (hPa, 300..1100, 1013.25) and
/// humidity (%RH, 0..100, 50). Its calibration is the data sheet's worked example for T and P
/// and a typical part's humidity words with dig_H3 = 0, so that every published variant of the
/// humidity formula reads the same.
///
/// Registers: 0x88..0xA1 and 0xE1..0xE7 calibration, 0xD0 id (0x60), 0xE0 reset (0xB6 resets,
/// reads 0x00), 0xF2 ctrl_hum, 0xF3 status (bit 3 measuring, bit 0 im_update), 0xF4
/// ctrl_meas, 0xF5 config, 0xF7..0xFE pressure, temperature and humidity codes. A write is
/// (register, value) pairs, several in one transaction; a read auto-increments the register
/// address from the last one written (kept between transactions, wrapping after 0xFF). The
/// chip acknowledges every byte, also while it measures.
///
/// Model choices where the data sheet leaves it open:
/// - a measurement takes the data sheet's longest time (1.25 ms + 2.3 ms per sample, 0.575 ms
///   more for pressure and humidity when measured) in chip time; mode 2 is forced as 1;
/// - ctrl_hum reads back what was written, and is used from the next write of ctrl_meas;
/// - each code is computed at the end of its measurement from what the chip senses then, by
///   inverting the data sheet's double-precision compensation: the code whose value is nearest;
///   T and P carry 16 bits plus one per oversampling step (x1 16 bits ... x16 20 bits), 20 bits
///   with the IIR filter on, which filters both as the data sheet's formula says; a skipped
///   channel reads 0x80000 (T, P) or 0x8000 (H), never a live value;
/// - a read transaction sees the data registers as they were at its read address (a
///   measurement ending during a burst does not tear it);
/// - in normal mode config writes are ignored (the data sheet allows it), measurements repeat
///   every measurement time plus t_sb; a write of mode sleep ends any measurement under way;
/// - unknown registers read 0x00, writes to read-only ones are ignored; reserved bits read 0;
/// - after power-up and a soft reset im_update reads 1 for 2 ms (the start-up time); the chip
///   answers meanwhile, its calibration already readable.
class Bme280Model : public ChipModel {
  public:
    Bme280Model();

    std::string_view typeName() const override { return "bme280"; }
    AddressRange addressRange() const override { return {0x76, 0x77}; }

    void setTemperature(double degreesCelsius);
    void setPressure(double hectopascals);
    void setHumidity(double percent);
    double temperature() const;
    double pressure() const;
    double humidity() const;
    std::vector<Sensed> sensed() const override;

    /// The register at `address` as a read would return it now.
    std::uint8_t reg(std::uint8_t address) const;
    /// True while a measurement runs.
    bool measuring() const;
    /// The humidity oversampling in use (what ctrl_hum held at the last ctrl_meas write).
    std::uint8_t humidityOversampling() const;

    /// The measurement time in chip time (ms) for oversampling codes 0..7 (0 skipped).
    static double measurementMilliseconds(int osrsT, int osrsP, int osrsH);
    static constexpr double kStartUpMilliseconds = 2.0;

    /// The ADC codes for what is sensed, at 20 bits (T, P) and 16 bits (H): the inverse of the
    /// data sheet's compensation with this model's calibration, for the model's tests.
    struct Codes {
        std::uint32_t temperature;
        std::uint32_t pressure;
        std::uint32_t humidity;
    };
    static Codes codesFor(double degreesCelsius, double hectopascals, double percent);

  protected:
    void onSense(std::string_view quantity, double value) override;
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    void advance();
    void startMeasurement(SimClock::Clock::time_point at);
    void finishMeasurement();
    void writeRegister(std::uint8_t address, std::uint8_t value);
    std::uint8_t readRegister(std::uint8_t address) const;
    double measurementTime() const;
    double standbyTime() const;
    void reset();

    double temperature_ = 25.0;
    double pressure_ = 1013.25;
    double humidity_ = 50.0;

    std::uint8_t ctrlHum_ = 0;
    std::uint8_t humLatched_ = 0;  // osrs_h in use
    std::uint8_t ctrlMeas_ = 0;
    std::uint8_t config_ = 0;
    std::array<std::uint8_t, 8> data_{};
    // The IIR filter's outputs (20-bit codes as fractions), valid while `filtered_`.
    double filteredT_ = 0, filteredP_ = 0;
    bool filtered_ = false;
    bool measuring_ = false;  // a measurement runs until measureEnd_
    SimClock::Clock::time_point measureEnd_{};
    bool normalWaiting_ = false;  // normal mode in standby until nextStart_
    SimClock::Clock::time_point nextStart_{};
    SimClock::Clock::time_point startUpEnd_{};

    // Transaction.
    std::uint8_t pointer_ = 0;
    bool reading_ = false;
    bool haveRegister_ = false;  // a write's register byte came, its value is next
    std::uint8_t writeRegister_ = 0;
    std::array<std::uint8_t, 8> latched_{};  // the data registers as this read sees them
};

}  // namespace kalo::sim

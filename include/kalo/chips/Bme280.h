#pragma once
// The Bosch BME280 humidity, pressure and temperature sensor (0x76, 0x77): byte registers behind
// an auto-incrementing pointer, the chip's own calibration words, and compensation formulas that
// turn its raw ADC codes into °C, hPa and %RH.
//
// What changes the chip and what does not: sample() and the plain reading of Chip.h read the
// data registers as they are, which hold the last measurement (in normal mode, the chip's own
// latest). measure() is asked for: in sleep mode it runs one forced measurement and waits the
// data sheet's longest measurement time for it. See Bme280::measure() for what a reading does on
// a chip that has measured nothing.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   kalo::chips::Bme280 sensor(bridge, 0x76);
//   auto values = kalo::chips::bme280Compensate(sensor.measure(), sensor.calibration());
//   double hectopascals = *values.pressure;
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

struct ChipType;

/// The chip's trimming words, as its NVM holds them (0x88..0xA1 and 0xE1..0xE7).
struct KALO_EXPORT Bme280Calibration {
    std::uint16_t t1 = 0;
    std::int16_t t2 = 0, t3 = 0;
    std::uint16_t p1 = 0;
    std::int16_t p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0, p8 = 0, p9 = 0;
    std::uint8_t h1 = 0;
    std::int16_t h2 = 0;
    std::uint8_t h3 = 0;
    std::int16_t h4 = 0, h5 = 0;  ///< 12-bit signed, packed with a shared nibble in 0xE5
    std::int8_t h6 = 0;

    /// From the 26 bytes 0x88..0xA1 (T1..P9 little-endian, 0xA0 unused, H1) and the 7 bytes
    /// 0xE1..0xE7 (H2 little-endian, H3, H4 and H5 sharing 0xE5, H6).
    static Bme280Calibration fromRegisters(std::span<const std::uint8_t, 26> at0x88,
                                           std::span<const std::uint8_t, 7> at0xE1) noexcept;
    bool operator==(const Bme280Calibration&) const = default;
};

/// One sample's raw ADC codes, as the data registers 0xF7..0xFE hold them.
struct KALO_EXPORT Bme280Sample {
    /// The codes of a channel that was skipped (oversampling 0), or has not measured yet.
    static constexpr std::uint32_t kSkipped20 = 0x80000;
    static constexpr std::uint16_t kSkipped16 = 0x8000;

    std::uint32_t pressure = kSkipped20;     ///< adc_P, 20 bits
    std::uint32_t temperature = kSkipped20;  ///< adc_T, 20 bits
    std::uint16_t humidity = kSkipped16;     ///< adc_H, 16 bits

    static Bme280Sample fromRegisters(std::span<const std::uint8_t, 8> at0xF7) noexcept;
    bool hasTemperature() const noexcept { return temperature != kSkipped20; }
    bool hasPressure() const noexcept { return pressure != kSkipped20; }
    bool hasHumidity() const noexcept { return humidity != kSkipped16; }
    bool operator==(const Bme280Sample&) const = default;
};

// The data sheet's compensation, in its integer form (as the Linux driver computes it): pure
// functions of the codes and the calibration.

/// t_fine, the temperature as the pressure and humidity formulas take it.
KALO_EXPORT std::int32_t bme280TemperatureFine(std::uint32_t adcT,
                                               const Bme280Calibration& c) noexcept;
/// °C in steps of 0.01.
KALO_EXPORT double bme280Celsius(std::int32_t tFine) noexcept;
/// hPa in steps of 1/25600 (the data sheet's Q24.8 pascals); nullopt where the calibration
/// would divide by zero.
KALO_EXPORT std::optional<double> bme280Hectopascals(std::uint32_t adcP, std::int32_t tFine,
                                                     const Bme280Calibration& c) noexcept;
/// %RH in steps of 1/1024, within 0..100.
KALO_EXPORT double bme280RelativeHumidity(std::uint16_t adcH, std::int32_t tFine,
                                          const Bme280Calibration& c) noexcept;

/// A sample's values; none for a channel skipped (and none at all without a temperature, which
/// the other two are compensated with).
struct Bme280Values {
    std::optional<double> temperature;  ///< °C
    std::optional<double> pressure;     ///< hPa
    std::optional<double> humidity;     ///< %RH
};
KALO_EXPORT Bme280Values bme280Compensate(const Bme280Sample& sample,
                                          const Bme280Calibration& c) noexcept;

/// ctrl_meas's mode field.
enum class Bme280Mode : std::uint8_t { Sleep = 0, Forced = 1, Normal = 3 };

class KALO_EXPORT Bme280 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x76, kLastAddress = 0x77;
    static constexpr std::uint8_t kChipId = 0x60;

    /// Throws kalo::Error for an address other than 0x76 and 0x77.
    Bme280(kalo::I2cBus& bus, std::uint8_t address);
    Bme280(ChipBus& bus, std::uint8_t address);
    ~Bme280();
    Bme280(Bme280&&) noexcept;
    Bme280& operator=(Bme280&&) noexcept;

    /// Register 0xD0: 0x60 on a BME280.
    std::uint8_t chipId();
    /// Throws kalo::Error CHIP_NO_RESULT, naming the id read, unless the chip reads 0x60 (a
    /// BMP280, 0x58, has no humidity and other calibration).
    void checkChipId();
    Bme280Calibration calibration();

    std::uint8_t ctrlHum();
    /// Writes ctrl_hum, then ctrl_meas as it reads, in one transaction: the chip takes a new
    /// ctrl_hum only at a write of ctrl_meas.
    void ctrlHum(std::uint8_t value);
    std::uint8_t status();
    std::uint8_t ctrlMeas();
    void ctrlMeas(std::uint8_t value);
    std::uint8_t config();
    /// Writes config; in normal mode, which may ignore it, between a switch to sleep and back.
    void config(std::uint8_t value);

    /// The data registers as they are (one 8-byte read, so that the three codes belong to one
    /// sample). Changes nothing.
    Bme280Sample sample();
    /// A sample worth reporting. In sleep mode: one forced measurement at the chip's
    /// oversampling, x1 for a channel set to skip (those set back to skip afterwards, so that the
    /// control registers are left as found), waited for the data sheet's longest measurement
    /// time and until status.measuring reads 0. In normal mode the chip measures on its own: its
    /// latest sample, nothing written. Throws CHIP_NO_RESULT when no temperature came.
    Bme280Sample measure();
    /// Soft reset (0xB6 to 0xE0), then the start-up time while the NVM is copied (im_update).
    void softReset();

    /// The data sheet's longest measurement time for oversampling codes (0 skip, 1 x1 ... 5 x16;
    /// 6 and 7 as 5); a skipped channel adds nothing.
    static std::chrono::microseconds measurementTime(std::uint8_t osrsT, std::uint8_t osrsP,
                                                     std::uint8_t osrsH) noexcept;
    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

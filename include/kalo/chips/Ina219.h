#pragma once
// The INA219 current and power monitor (0x40..0x4F): six 16-bit registers behind a register
// pointer, most significant byte first. The chip measures the voltage across a shunt and on the
// bus; its current and power registers hold what it computes from them with the calibration
// register, which is 0 (no current, no power) until written. This driver writes the calibration
// only when asked (calibrate(), calibration()).
#include <chrono>
#include <cstdint>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

struct ChipType;

/// The configuration register's fields.
struct KALO_EXPORT Ina219Configuration {
    bool busRange32V = true;     ///< BRNG: 32 V (else 16 V) full-scale bus range
    std::uint8_t shuntGain = 3;  ///< PG code: 0 ±40 mV, 1 ±80 mV, 2 ±160 mV, 3 ±320 mV
    std::uint8_t busAdc = 3;     ///< BADC code: resolution or averaging of the bus voltage
    std::uint8_t shuntAdc = 3;   ///< SADC code: the same for the shunt voltage
    std::uint8_t mode = 7;       ///< MODE: 0 power-down ... 7 shunt and bus continuous

    static Ina219Configuration fromWord(std::uint16_t value) noexcept;
    std::uint16_t toWord() const noexcept;  ///< RST 0
    bool operator==(const Ina219Configuration&) const = default;
};

/// The configuration at power-up and after a reset.
inline constexpr std::uint16_t kIna219PowerUpConfiguration = 0x399F;

/// The registers one reading takes, as read.
struct Ina219Registers {
    std::uint16_t configuration = 0;
    std::int16_t shuntVoltage = 0;  ///< count of 10 µV
    std::uint16_t busVoltage = 0;   ///< BD in bits 15..3, CNVR bit 1, OVF bit 0
    std::uint16_t power = 0;
    std::int16_t current = 0;
    std::uint16_t calibration = 0;
};

/// What the registers come to in volts, amperes and watts for a shunt of `shuntOhms`.
struct Ina219Values {
    double shuntVolts = 0;
    double busVolts = 0;
    double amperes = 0;
    double watts = 0;
    /// Current and power came from the chip's registers (a calibration was written); false: the
    /// chip computes neither, and they are the shunt's voltage over its resistance and that
    /// current times the bus voltage.
    bool fromChip = false;
};

// The conversions, pure functions of register values.
KALO_EXPORT double ina219ShuntVolts(std::int16_t shuntRegister) noexcept;
KALO_EXPORT double ina219BusVolts(std::uint16_t busRegister) noexcept;
KALO_EXPORT bool ina219ConversionReady(std::uint16_t busRegister) noexcept;  ///< CNVR
KALO_EXPORT bool ina219Overflow(std::uint16_t busRegister) noexcept;         ///< OVF
/// The full scale of the shunt voltage at a PG code (0.04 ... 0.32 V).
KALO_EXPORT double ina219ShuntFullScale(std::uint8_t shuntGain) noexcept;
/// The current register's step in amperes for a calibration and shunt: 0.04096 / (cal x R).
/// 0 for a calibration of 0.
KALO_EXPORT double ina219CurrentLsb(std::uint16_t calibration, double shuntOhms) noexcept;
/// The calibration for the largest current expected through a shunt: Current_LSB =
/// maxAmperes / 2^15, cal = trunc(0.04096 / (Current_LSB x R)), bit 0 cleared (it reads 0).
/// Throws kalo::Error CHIP_VALUE_OUT_OF_RANGE where no calibration from 2 to 0xFFFE gives it
/// (RUNTIME_NOT_A_NUMBER for NaN).
KALO_EXPORT std::uint16_t ina219CalibrationFor(double maxAmperes, double shuntOhms);
/// The calibration that lets the current register span the shunt's full scale at a PG code;
/// the same for every shunt resistance (0.04096 x 2^15 / full scale).
KALO_EXPORT std::uint16_t ina219FullScaleCalibration(std::uint8_t shuntGain) noexcept;
KALO_EXPORT Ina219Values ina219Values(const Ina219Registers& registers, double shuntOhms) noexcept;
/// How long one conversion cycle of the configuration's mode takes: the shunt's and the bus's
/// ADC times, both where the mode converts both; 0 for power-down and ADC off.
KALO_EXPORT std::chrono::microseconds ina219CycleTime(const Ina219Configuration& c) noexcept;

/// The shunt the chip is wired with, which its current depends on: 0.1 Ω as on common boards.
inline constexpr double kIna219DefaultShunt = 0.1;
inline constexpr double kIna219LowestShunt = 0.001, kIna219HighestShunt = 10.0;

class KALO_EXPORT Ina219 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x40, kLastAddress = 0x4F;

    /// Throws kalo::Error CHIP_VALUE_OUT_OF_RANGE for a shunt outside 0.001 to 10 Ω.
    Ina219(kalo::I2cBus& bus, std::uint8_t address, double shuntOhms = kIna219DefaultShunt);
    Ina219(ChipBus& bus, std::uint8_t address, double shuntOhms = kIna219DefaultShunt);
    ~Ina219();
    Ina219(Ina219&&) noexcept;
    Ina219& operator=(Ina219&&) noexcept;

    double shuntResistance() const noexcept { return shuntOhms_; }
    void shuntResistance(double ohms);

    std::uint16_t configurationWord();
    Ina219Configuration configuration();
    void configuration(std::uint16_t value);
    void configuration(const Ina219Configuration& value);
    /// RST: every register back to its power-up value (the calibration to 0).
    void reset();

    std::int16_t shuntVoltageRegister();
    std::uint16_t busVoltageRegister();
    std::uint16_t powerRegister();  ///< reading it clears CNVR
    std::int16_t currentRegister();
    std::uint16_t calibrationRegister();
    /// Writes the calibration register as given (the chip keeps bits 15..1).
    void calibration(std::uint16_t value);
    /// Writes the calibration for `maxAmperes` through this driver's shunt; returns it.
    std::uint16_t calibrate(double maxAmperes);

    /// Every register, the configuration first and the power after the bus voltage (whose CNVR
    /// the power read clears).
    Ina219Registers read();
    double shuntVolts();
    double busVolts();
    /// As ina219Values(): from the chip's registers once calibrated, else from the shunt voltage.
    double amperes();
    double watts();

    /// In a triggered mode: writes the configuration back, which starts one conversion, and
    /// waits for CNVR for a few cycle times. In a continuous mode: waits for a fresh CNVR.
    /// Nothing in power-down or ADC off. Returns whether a conversion was seen to finish.
    bool convert();

    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;

  private:
    double shuntOhms_;
};

}  // namespace kalo::chips

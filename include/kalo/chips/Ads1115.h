#pragma once
// The ADS1115 16-bit four-input converter (0x48..0x4B): four 16-bit registers behind a 2-bit
// register pointer, most significant byte first: the conversion, the configuration and the
// comparator's two thresholds. Reading it writes nothing; converting an input (a single-shot
// conversion) writes the configuration, as asked.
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

/// The configuration register's fields, as codes.
struct KALO_EXPORT Ads1115Configuration {
    /// OS: read, no conversion under way; written 1 in single-shot mode, start one.
    bool idle = true;
    std::uint8_t input = 0;     ///< MUX: 0 AIN0-AIN1 ... 3 AIN2-AIN3, 4..7 AIN0..AIN3 to GND
    std::uint8_t range = 2;     ///< PGA: 0 ±6.144 V ... 5, 6, 7 ±0.256 V
    bool singleShot = true;     ///< MODE: single-shot (and power-down), else continuous
    std::uint8_t dataRate = 4;  ///< DR: 0 8 SPS ... 4 128 SPS ... 7 860 SPS
    bool window = false;        ///< COMP_MODE: window comparator, else traditional
    bool activeHigh = false;    ///< COMP_POL
    bool latching = false;      ///< COMP_LAT
    std::uint8_t queue = 3;     ///< COMP_QUE: 0, 1, 2 assert after 1, 2, 4 results; 3 off

    static Ads1115Configuration fromWord(std::uint16_t value) noexcept;
    std::uint16_t toWord() const noexcept;
    bool operator==(const Ads1115Configuration&) const = default;
};

/// The configuration at power-up.
inline constexpr std::uint16_t kAds1115PowerUpConfiguration = 0x8583;

/// The full-scale range at a PGA code, in volts (6.144 ... 0.256).
KALO_EXPORT double ads1115FullScale(std::uint8_t range) noexcept;
/// Volts of a conversion code at a PGA code: code x full scale / 2^15.
KALO_EXPORT double ads1115Volts(std::int16_t code, std::uint8_t range) noexcept;
/// Samples per second at a DR code (8 ... 860).
KALO_EXPORT unsigned ads1115SamplesPerSecond(std::uint8_t dataRate) noexcept;
/// One conversion at a DR code: 1 / data rate, nominal.
KALO_EXPORT std::chrono::microseconds ads1115ConversionTime(std::uint8_t dataRate) noexcept;
/// The MUX code of a single-ended input AIN0..AIN3 (to GND): 4 + input.
KALO_EXPORT std::uint8_t ads1115SingleEnded(std::uint8_t input) noexcept;

/// What one plain read returns: the conversion with the configuration it is to be read by.
struct Ads1115Reading {
    std::int16_t code = 0;
    std::uint16_t configuration = 0;
    double volts() const noexcept;
};

class KALO_EXPORT Ads1115 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x48, kLastAddress = 0x4B;

    Ads1115(kalo::I2cBus& bus, std::uint8_t address);
    Ads1115(ChipBus& bus, std::uint8_t address);
    ~Ads1115();
    Ads1115(Ads1115&&) noexcept;
    Ads1115& operator=(Ads1115&&) noexcept;

    std::int16_t conversionRegister();
    std::uint16_t configurationWord();
    Ads1115Configuration configuration();
    /// Writes the configuration as given: OS = 1 in single-shot mode starts a conversion.
    void configuration(std::uint16_t value);
    /// Refuses codes outside the fields before any bus traffic (CHIP_VALUE_OUT_OF_RANGE).
    void configuration(const Ads1115Configuration& value);
    std::int16_t lowThreshold();
    void lowThreshold(std::int16_t code);
    std::int16_t highThreshold();
    void highThreshold(std::int16_t code);

    /// The conversion register and the configuration: writes nothing.
    Ads1115Reading read();
    /// Whether a conversion is under way (OS reads 0).
    bool converting();

    /// One single-shot conversion of the configured input: the configuration written with OS = 1
    /// and MODE single-shot, the data rate's conversion time waited, then OS polled for a few
    /// more periods. Returns the result; throws kalo::Error CHIP_NO_RESULT when OS stays 0.
    Ads1115Reading convert();
    /// The same on another input (a MUX code 0..7), the rest of the configuration as read.
    Ads1115Reading convert(std::uint8_t input);
    /// Volts of AIN0..AIN3 to GND by one single-shot conversion at the configured range.
    double singleEndedVolts(std::uint8_t input);

    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;

  private:
    Ads1115Reading convertWith(std::uint16_t configuration);
};

}  // namespace kalo::chips

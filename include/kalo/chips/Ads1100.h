#pragma once
// The ADS1100 16-bit converter (0x48..0x4F): one configuration byte written, the output code and
// the configuration read.
#include <cstdint>
#include <memory>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

struct ChipType;

struct KALO_EXPORT Ads1100Configuration {
    bool busy = true;                   ///< ST/BSY: converting (write 1 in single mode: start one)
    bool singleConversion = false;      ///< SC
    std::uint8_t samplesPerSecond = 8;  ///< DR: 128, 32, 16 or 8
    std::uint8_t gain = 1;              ///< PGA: 1, 2, 4 or 8

    static Ads1100Configuration fromByte(std::uint8_t value) noexcept;
    std::uint8_t toByte() const noexcept;
    bool operator==(const Ads1100Configuration&) const = default;
};

/// What one read of the chip returns.
struct Ads1100Reading {
    std::int16_t code = 0;  ///< the output code, two's complement
    std::uint8_t configuration = 0;
};

/// Volts at the input for `code` at `gain` and `samplesPerSecond`, for a supply of `vdd` volts.
KALO_EXPORT double ads1100Volts(std::int16_t code, const Ads1100Configuration& configuration,
                                double vdd) noexcept;

/// The supply the converter takes, which is its reference: 2.7 to 5.5 V.
inline constexpr double kAds1100LowestSupply = 2.7, kAds1100HighestSupply = 5.5;
/// Refuses a supply the converter does not take, before volts are computed for it:
/// RUNTIME_NOT_A_NUMBER for NaN, CHIP_VALUE_OUT_OF_RANGE outside 2.7 to 5.5 V.
KALO_EXPORT void checkAds1100Supply(double vdd);

class KALO_EXPORT Ads1100 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x48, kLastAddress = 0x4F;

    Ads1100(kalo::I2cBus& bus, std::uint8_t address);
    Ads1100(ChipBus& bus, std::uint8_t address);
    ~Ads1100();
    Ads1100(Ads1100&&) noexcept;
    Ads1100& operator=(Ads1100&&) noexcept;

    Ads1100Reading read();
    std::int16_t code();
    std::uint8_t configurationByte();
    Ads1100Configuration configuration();
    void configuration(std::uint8_t value);
    void configuration(const Ads1100Configuration& value);
    void gain(std::uint8_t gain);              ///< 1, 2, 4 or 8
    void samplesPerSecond(std::uint8_t rate);  ///< 8, 16, 32 or 128
    void startConversion();                    ///< single mode: one conversion
    bool converting();

    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

#pragma once
// The DS1631 thermometer and thermostat (0x48..0x4F): commands after the write address, TH, TL
// and the POL and 1SHOT bits kept in the chip's EEPROM.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   kalo::chips::Ds1631 thermometer(bridge, 0x48);
//   double celsius = thermometer.measure();
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"
#include "kalo/chips/Temperature.h"

namespace kalo::chips {

struct ChipType;

struct KALO_EXPORT Ds1631Configuration {
    bool done = true;  ///< a conversion has finished (read-only)
    bool thf = false;  ///< the temperature reached TH (stays set until cleared)
    bool tlf = false;  ///< the temperature reached TL
    bool nvb = false;  ///< an EEPROM write is in progress (read-only)
    Resolution resolution = Resolution::Bits12;
    bool polarityHigh = false;  ///< POL: the thermostat output is active high
    bool oneShot = false;       ///< 1SHOT: one conversion per start command

    static Ds1631Configuration fromByte(std::uint8_t value) noexcept;
    std::uint8_t toByte() const noexcept;
    bool operator==(const Ds1631Configuration&) const = default;
};

class KALO_EXPORT Ds1631 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x48, kLastAddress = 0x4F;

    /// Throws kalo::Error for an address outside 0x48..0x4F.
    Ds1631(kalo::I2cBus& bus, std::uint8_t address);
    Ds1631(ChipBus& bus, std::uint8_t address);
    ~Ds1631();
    Ds1631(Ds1631&&) noexcept;
    Ds1631& operator=(Ds1631&&) noexcept;

    void start();          ///< start converting (0x51)
    void stop();           ///< stop converting (0x22)
    void softwareReset();  ///< software power-on reset (0x54)

    std::uint8_t configurationByte();
    Ds1631Configuration configuration();
    /// Writes the configuration; when the chip is in one-shot mode, conversions are stopped
    /// around the write, and the EEPROM is given its write time after it.
    void configuration(std::uint8_t value);
    void configuration(const Ds1631Configuration& value);

    Resolution resolution();
    void resolution(Resolution bits);

    std::uint16_t temperatureRegister();
    /// The last converted temperature, in °C: the power-up value (-60 °C) on a chip that has
    /// converted nothing yet, since reading starts no conversion (that would change the chip's
    /// state unasked). measure() starts one where needed.
    double temperature();
    /// A temperature worth reporting: starts a conversion where the chip has converted nothing
    /// since power-up, or always with `convert`, and waits for it (bounded by the resolution's
    /// conversion time with a margin).
    double measure(bool convert = false);
    /// True when the temperature register still holds its power-up value (nothing converted).
    static bool isPowerUpValue(std::uint16_t raw) noexcept;

    double th();
    void th(double celsius);  ///< kept in EEPROM: waits out its write time
    double tl();
    void tl(double celsius);
    std::uint16_t thRegister();
    void thRegister(std::uint16_t raw);
    std::uint16_t tlRegister();
    void tlRegister(std::uint16_t raw);

    /// The longest conversion at `bits`.
    static std::chrono::microseconds conversionTime(Resolution bits) noexcept;
    /// The chip's registers and fields.
    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

#pragma once
// The DS1775 thermometer and thermostat (0x48..0x4F): a register pointer, the temperature,
// configuration, T_HYST and T_OS; everything volatile.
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

struct KALO_EXPORT Ds1775Configuration {
    Resolution resolution = Resolution::Bits9;
    std::uint8_t faultTolerance = 1;  ///< consecutive faults: 1, 2, 4 or 6
    bool polarityHigh = false;        ///< POL
    bool interruptMode = false;       ///< TM: interrupt rather than comparator mode
    bool shutdown = false;            ///< SD: conversions stopped

    static Ds1775Configuration fromByte(std::uint8_t value) noexcept;
    std::uint8_t toByte() const noexcept;
    bool operator==(const Ds1775Configuration&) const = default;
};

class KALO_EXPORT Ds1775 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x48, kLastAddress = 0x4F;

    Ds1775(kalo::I2cBus& bus, std::uint8_t address);
    Ds1775(ChipBus& bus, std::uint8_t address);
    ~Ds1775();
    Ds1775(Ds1775&&) noexcept;
    Ds1775& operator=(Ds1775&&) noexcept;

    std::uint8_t configurationByte();
    Ds1775Configuration configuration();
    void configuration(std::uint8_t value);
    void configuration(const Ds1775Configuration& value);

    Resolution resolution();
    void resolution(Resolution bits);
    void shutdown(bool on);  ///< SD
    std::uint8_t faultTolerance();
    void faultTolerance(std::uint8_t faults);  ///< 1, 2, 4 or 6

    std::uint16_t temperatureRegister();
    /// The temperature, in °C.
    double temperature();

    double tOs();
    void tOs(double celsius);
    double tHyst();
    void tHyst(double celsius);
    std::uint16_t tOsRegister();
    void tOsRegister(std::uint16_t raw);
    std::uint16_t tHystRegister();
    void tHystRegister(std::uint16_t raw);

    /// `configuration` with its fault-tolerance field set to `faults`, every other bit as given;
    /// throws kalo::Error ILLEGAL_FAULT_TOLERANCE_COUNT for a count other than 1, 2, 4 or 6.
    static std::uint8_t withFaultTolerance(std::uint8_t configuration, std::uint8_t faults);

    static std::chrono::microseconds conversionTime(Resolution bits) noexcept;
    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

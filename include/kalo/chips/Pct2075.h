#pragma once
// The NXP PCT2075 thermometer and thermal watchdog, LM75-compatible (27 addresses: 0x28..0x2F,
// 0x35..0x37, 0x48..0x4F, 0x70..0x77, from three pins each low, high or floating). A register
// pointer: the temperature (11 bits, 0.125 °C), the configuration, T_HYST and T_OS (9 bits,
// 0.5 °C) and T_IDLE (the sampling period); everything volatile.
//
// The chip keeps its pointer between transactions, but the driver names the register in every
// read (a write of the pointer, a repeated start, the read): another master (i2cget) or a power
// cycle may have moved the pointer since, and one byte more costs nothing worth the risk.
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

struct KALO_EXPORT Pct2075Configuration {
    std::uint8_t faultQueue = 1;  ///< consecutive faults before OS changes: 1, 2, 4 or 6
    bool polarityHigh = false;    ///< OS_POL: OS active high
    bool interruptMode = false;   ///< OS_COMP_INT: interrupt rather than comparator mode
    bool shutdown = false;        ///< SHUTDOWN: conversions stopped

    static Pct2075Configuration fromByte(std::uint8_t value) noexcept;
    /// Throws kalo::Error ILLEGAL_FAULT_TOLERANCE_COUNT for a fault queue other than 1, 2, 4, 6.
    std::uint8_t toByte() const;
    bool operator==(const Pct2075Configuration&) const = default;
};

class KALO_EXPORT Pct2075 : public ChipDriver {
  public:
    /// The runs of addresses the three pins give.
    static std::span<const AddressRange> addressRanges() noexcept;

    Pct2075(kalo::I2cBus& bus, std::uint8_t address);
    Pct2075(ChipBus& bus, std::uint8_t address);
    ~Pct2075();
    Pct2075(Pct2075&&) noexcept;
    Pct2075& operator=(Pct2075&&) noexcept;

    std::uint16_t temperatureRegister();
    /// The temperature of the last conversion, in °C.
    double temperature();

    std::uint8_t configurationByte();
    Pct2075Configuration configuration();
    void configuration(std::uint8_t value);
    void configuration(const Pct2075Configuration& value);
    void shutdown(bool on);

    /// T_OS and T_HYST in °C; a value is rounded to the nearest half degree, and refused outside
    /// -55..125 °C (kalo::Error CHIP_VALUE_OUT_OF_RANGE) before the bus.
    double tOs();
    void tOs(double celsius);
    double tHyst();
    void tHyst(double celsius);
    std::uint16_t tOsRegister();
    void tOsRegister(std::uint16_t raw);
    std::uint16_t tHystRegister();
    void tHystRegister(std::uint16_t raw);

    /// T_IDLE: the sampling period in steps of 100 ms (1..31).
    std::uint8_t tIdleRegister();
    void tIdleRegister(std::uint8_t raw);
    std::chrono::milliseconds samplingPeriod();
    /// Throws kalo::Error CHIP_VALUE_OUT_OF_RANGE for a period that is no whole 100..3100 ms.
    void samplingPeriod(std::chrono::milliseconds period);

    // Pure functions of the data sheet.

    /// °C of the temperature register: bits 15..5 two's complement in 0.125 °C (0x1920 → 25.125).
    static double celsiusFromTemperature(std::uint16_t raw) noexcept;
    /// °C of T_OS or T_HYST: bits 15..7 two's complement in 0.5 °C (0xF580 → -10.5).
    static double celsiusFromLimit(std::uint16_t raw) noexcept;
    /// The T_OS or T_HYST register for `celsius`, rounded to the nearest half degree.
    static std::uint16_t limitFromCelsius(double celsius);

    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, its temperature and limits (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

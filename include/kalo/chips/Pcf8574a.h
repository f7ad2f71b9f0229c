#pragma once
// The PCF8574A 8-bit quasi-bidirectional I/O expander (0x38..0x3F): no command byte; a write
// sets the latch, a read returns the pins.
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

class KALO_EXPORT Pcf8574a : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x38, kLastAddress = 0x3F;

    Pcf8574a(kalo::I2cBus& bus, std::uint8_t address);
    Pcf8574a(ChipBus& bus, std::uint8_t address);
    ~Pcf8574a();
    Pcf8574a(Pcf8574a&&) noexcept;
    Pcf8574a& operator=(Pcf8574a&&) noexcept;

    std::uint8_t port();            ///< the pin levels
    void port(std::uint8_t latch);  ///< a 1 lets the pin be an input (pulled up weakly)

    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

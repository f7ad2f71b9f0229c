#pragma once
// The MCP23016 16-bit I/O expander (0x20..0x27): twelve byte registers in pairs.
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

class KALO_EXPORT Mcp23016 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x20, kLastAddress = 0x27;
    enum RegisterAddress : std::uint8_t {
        GP0 = 0x00,
        GP1,
        OLAT0,
        OLAT1,
        IPOL0,
        IPOL1,
        IODIR0,
        IODIR1,
        INTCAP0,
        INTCAP1,
        IOCON0,
        IOCON1
    };

    Mcp23016(kalo::I2cBus& bus, std::uint8_t address);
    Mcp23016(ChipBus& bus, std::uint8_t address);
    ~Mcp23016();
    Mcp23016(Mcp23016&&) noexcept;
    Mcp23016& operator=(Mcp23016&&) noexcept;

    /// One register; throws kalo::Error for a register beyond IOCON1 or a write to INTCAP.
    std::uint8_t readRegister(std::uint8_t reg);
    void writeRegister(std::uint8_t reg, std::uint8_t value);

    /// Both ports' pins as one word, port 1 in the high byte.
    std::uint16_t pins();
    std::uint16_t outputs();              ///< the output latches, OLAT1:OLAT0
    void outputs(std::uint16_t latches);  ///< OLAT0/OLAT1 through GP
    std::uint16_t directions();           ///< IODIR: 1 = input
    void directions(std::uint16_t inputs);

    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

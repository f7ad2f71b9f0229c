#pragma once
// The 24xx00 serial EEPROM: 16 bytes, byte writes, each followed by an internal write cycle
// that is waited out by acknowledge polling.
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

class KALO_EXPORT Eeprom24xx00 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x50, kLastAddress = 0x57;
    static constexpr std::size_t kSize = 16;

    Eeprom24xx00(kalo::I2cBus& bus, std::uint8_t address = 0x50);
    Eeprom24xx00(ChipBus& bus, std::uint8_t address = 0x50);
    ~Eeprom24xx00();
    Eeprom24xx00(Eeprom24xx00&&) noexcept;
    Eeprom24xx00& operator=(Eeprom24xx00&&) noexcept;

    /// Throws kalo::Error for a cell beyond 0x0F.
    std::uint8_t read(std::uint8_t cell);
    /// Writes one cell and waits out the write cycle.
    void write(std::uint8_t cell, std::uint8_t value);
    /// `into.size()` cells from `first` in one sequential read (wrapping after 0x0F).
    void read(std::uint8_t first, std::span<std::uint8_t> into);

    static std::span<const Register> registers() noexcept;
    /// The chip type: its registers, what it measures and takes (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

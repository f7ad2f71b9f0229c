#pragma once
// The 24C32-class serial EEPROM (24LC32A and its kind): 4 KiB behind a two-byte word address,
// written in pages of 32 bytes, each page followed by an internal write cycle that is waited out
// by acknowledge polling.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kalo/Export.h"
#include "kalo/I2cBus.h"
#include "kalo/chips/ChipBus.h"
#include "kalo/chips/ChipDriver.h"
#include "kalo/chips/Registers.h"

namespace kalo::chips {

struct ChipType;

class KALO_EXPORT Eeprom24c32 : public ChipDriver {
  public:
    static constexpr std::uint8_t kFirstAddress = 0x50, kLastAddress = 0x57;
    static constexpr std::size_t kSize = 4096;
    static constexpr std::size_t kPageSize = 32;

    Eeprom24c32(kalo::I2cBus& bus, std::uint8_t address = 0x50);
    Eeprom24c32(ChipBus& bus, std::uint8_t address = 0x50);
    ~Eeprom24c32();
    Eeprom24c32(Eeprom24c32&&) noexcept;
    Eeprom24c32& operator=(Eeprom24c32&&) noexcept;

    /// One byte; throws kalo::Error CHIP_VALUE_OUT_OF_RANGE for an address beyond 0xFFF.
    std::uint8_t read(std::uint16_t at);
    /// `into.size()` bytes from `first` in one sequential read: across pages, and on past 0xFFF
    /// at 0x000 as the chip's counter rolls over.
    void read(std::uint16_t first, std::span<std::uint8_t> into);
    /// Writes one byte and waits out the write cycle.
    void write(std::uint16_t at, std::uint8_t value);
    /// Writes `bytes` from `first`, one page write for each 32-byte page they touch (a page write
    /// that crossed a page's end would wrap round to its start), each write cycle waited out.
    /// Throws CHIP_VALUE_OUT_OF_RANGE, before anything is sent, for bytes past 0xFFF.
    void write(std::uint16_t first, std::span<const std::uint8_t> bytes);

    /// The pieces a write of `count` bytes from `first` is split into: {offset, length} each,
    /// none crossing a page's end. Pure.
    struct Piece {
        std::uint16_t first;
        std::uint16_t length;
    };
    static std::vector<Piece> pagePieces(std::uint16_t first, std::size_t count);

    /// None: its bytes are its memory (the type's Memory), not registers.
    static std::span<const Register> registers() noexcept;
    /// The chip type: its memory, address range and write time (Catalog.h, Chip.h).
    static const ChipType& type() noexcept;
};

}  // namespace kalo::chips

/*
 * Reads and writes single bytes, or a run of bytes, of a small EEPROM through a ChipBus. Each
 * operation checks its cell number first, so a refused call causes no bus traffic, and then sends
 * the word address with the transfer. The bus is either wrapped and owned by the object or
 * borrowed from the caller; both paths end in the same bus_ pointer. A write also waits for the
 * chip to finish storing, so the next operation can follow it directly.
 */
#include "kalo/chips/Eeprom24xx00.h"

#include <string>

#include "chips/DriverSupport.h"

namespace kalo::chips {

namespace {

using namespace detail;

// One register per cell, named by its word address.
constexpr Register cell(std::uint8_t at, std::string_view name) {
    return {name, at, 1, true, Encoding::Byte, {}, "One byte of the EEPROM"};
}

constexpr Register kRegisters[] = {
    cell(0x0, "cell_00"), cell(0x1, "cell_01"), cell(0x2, "cell_02"), cell(0x3, "cell_03"),
    cell(0x4, "cell_04"), cell(0x5, "cell_05"), cell(0x6, "cell_06"), cell(0x7, "cell_07"),
    cell(0x8, "cell_08"), cell(0x9, "cell_09"), cell(0xA, "cell_0a"), cell(0xB, "cell_0b"),
    cell(0xC, "cell_0c"), cell(0xD, "cell_0d"), cell(0xE, "cell_0e"), cell(0xF, "cell_0f"),
};
// Ties the table to the size that checkCell enforces, so neither can change alone.
static_assert(std::size(kRegisters) == Eeprom24xx00::kSize);

void checkCell(std::uint8_t cell) {
    if (cell >= Eeprom24xx00::kSize)
        raise(CHIP_VALUE_OUT_OF_RANGE,
              "The 24xx00 has no byte " + std::to_string(cell) + " (its bytes are 0 to 15)");
}

}  // namespace

// bus_ is taken from owned_, so owned_ must be declared before bus_ in the class, since members
// are initialised in declaration order.
Eeprom24xx00::Eeprom24xx00(kalo::I2cBus& bus, std::uint8_t address)
    : owned_(busOn(bus)), bus_(owned_.get()), address_(address) {
    trap("Eeprom24xx00", [&] { checkAddress(address, kFirstAddress, kLastAddress); });
}

// Only a pointer to the caller's ChipBus is kept, so that bus must outlive this object.
Eeprom24xx00::Eeprom24xx00(ChipBus& bus, std::uint8_t address) : bus_(&bus), address_(address) {
    trap("Eeprom24xx00", [&] { checkAddress(address, kFirstAddress, kLastAddress); });
}

Eeprom24xx00::~Eeprom24xx00() = default;
Eeprom24xx00::Eeprom24xx00(Eeprom24xx00&&) noexcept = default;
Eeprom24xx00& Eeprom24xx00::operator=(Eeprom24xx00&&) noexcept = default;

std::uint8_t Eeprom24xx00::read(std::uint8_t cell) {
    return trap("Eeprom24xx00: read", [&] {
        checkCell(cell);
        return readByte(*bus_, address_, cell);
    });
}

void Eeprom24xx00::write(std::uint8_t cell, std::uint8_t value) {
    trap("Eeprom24xx00: write", [&] {
        checkCell(cell);
        writeByte(*bus_, address_, cell, value);
        bus_->awaitWriteCycle(address_);  // the STOP started the chip's write cycle
    });
}

void Eeprom24xx00::read(std::uint8_t first, std::span<std::uint8_t> into) {
    trap("Eeprom24xx00: read", [&] {
        checkCell(first);
        // Limits the length alone, not first plus length: a read of 4 from cell 14 passes and
        // continues at cells 0 and 1 after 15.
        if (into.size() > kSize)
            raise(CHIP_VALUE_OUT_OF_RANGE, "A read of " + std::to_string(into.size()) +
                                               " bytes from a 24xx00 of 16: it would wrap "
                                               "round to bytes already read");
        // Comes after checkCell, so an empty read still refuses a bad first cell but sends
        // nothing.
        if (into.empty()) return;
        const std::uint8_t out[1] = {first};
        bus_->writeRead(address_, out, into);
    });
}

std::span<const Register> Eeprom24xx00::registers() noexcept {
    return kRegisters;
}

}  // namespace kalo::chips

/*
 * Drives a 16-bit port expander, either one register at a time or as port pairs. Single-register
 * calls are checked against the register table, which also decides what may be written. The pair
 * calls use fixed register addresses and need no such check; they join two bytes into one 16-bit
 * value with port 0 in the low half. Everything goes through bus_, which points to an adapter
 * owned by the object or to a ChipBus lent by the caller.
 */
#include "kalo/chips/Mcp23016.h"

#include <array>
#include <string>

#include "chips/DriverSupport.h"

namespace kalo::chips {

namespace {

using namespace detail;

constexpr FieldValue kResolutions[] = {{0, "32 ms"}, {1, "200 us"}};

// One field list serves both iocon0 and iocon1, so a change here shows in both rows.
constexpr Field kIoconFields[] = {
    {.name = "iares",
     .shift = 0,
     .width = 1,
     .writable = true,
     .values = kResolutions,
     .description = "IARES: interrupt activity resolution"},
};

// checkRegister indexes this table by register number, so each row must stand at the position
// equal to its address. A row inserted or moved would attach the wrong name and write permission
// to a register.
constexpr Register kRegisters[] = {
    {"gp0", Mcp23016::GP0, 1, true, Encoding::Byte, {}, "Port 0 pins (a write sets OLAT0)"},
    {"gp1", Mcp23016::GP1, 1, true, Encoding::Byte, {}, "Port 1 pins (a write sets OLAT1)"},
    {"olat0", Mcp23016::OLAT0, 1, true, Encoding::Byte, {}, "Port 0 output latch"},
    {"olat1", Mcp23016::OLAT1, 1, true, Encoding::Byte, {}, "Port 1 output latch"},
    {"ipol0", Mcp23016::IPOL0, 1, true, Encoding::Byte, {}, "Port 0 input polarity (1 inverts)"},
    {"ipol1", Mcp23016::IPOL1, 1, true, Encoding::Byte, {}, "Port 1 input polarity (1 inverts)"},
    {"iodir0", Mcp23016::IODIR0, 1, true, Encoding::Byte, {}, "Port 0 direction (1 = input)"},
    {"iodir1", Mcp23016::IODIR1, 1, true, Encoding::Byte, {}, "Port 1 direction (1 = input)"},
    {"intcap0",
     Mcp23016::INTCAP0,
     1,
     false,
     Encoding::Byte,
     {},
     "Port 0 as captured at the last input change"},
    {"intcap1",
     Mcp23016::INTCAP1,
     1,
     false,
     Encoding::Byte,
     {},
     "Port 1 as captured at the last input change"},
    {"iocon0", Mcp23016::IOCON0, 1, true, Encoding::Fields, kIoconFields, "Expander control"},
    {"iocon1", Mcp23016::IOCON1, 1, true, Encoding::Fields, kIoconFields, "Expander control"},
};

// The range test must come first, because the second test uses reg as an index. For example, 12 is
// refused as unknown, while 8 (intcap0) can be read but is refused when writing is true.
void checkRegister(std::uint8_t reg, bool writing) {
    if (reg > Mcp23016::IOCON1)
        raise(CHIP_VALUE_OUT_OF_RANGE, "The MCP23016 has no register " + std::to_string(reg) +
                                           " (its registers are 0 to 11)");
    if (writing && !kRegisters[reg].writable)
        raise(CHIP_VALUE_OUT_OF_RANGE,
              "The MCP23016's register " + std::string(kRegisters[reg].name) + " is read-only");
}

// Consecutive bytes of one transaction alternate between the two registers of a pair, so a
// pair moves in one transaction, port 0 first.
std::uint16_t readPair(ChipBus& bus, std::uint8_t address, std::uint8_t first) {
    const auto bytes = readAfter<2>(bus, address, first);
    // The first byte is port 0: bytes 0x34, 0x12 give 0x1234, so bits 0 to 7 are port 0 and bits 8
    // to 15 are port 1.
    return static_cast<std::uint16_t>(bytes[1] << 8 | bytes[0]);
}

void writePair(ChipBus& bus, std::uint8_t address, std::uint8_t first, std::uint16_t value) {
    // The mirror of readPair: 0x1234 goes out as the register address, 0x34, then 0x12. The cast
    // to one byte keeps the low half.
    const std::uint8_t bytes[3] = {first, static_cast<std::uint8_t>(value),
                                   static_cast<std::uint8_t>(value >> 8)};
    bus.write(address, bytes);
}

}  // namespace

Mcp23016::Mcp23016(kalo::I2cBus& bus, std::uint8_t address)
    : owned_(busOn(bus)), bus_(owned_.get()), address_(address) {
    trap("Mcp23016", [&] { checkAddress(address, kFirstAddress, kLastAddress); });
}

// Leaves owned_ empty and borrows the bus, which must stay alive as long as this object uses it.
Mcp23016::Mcp23016(ChipBus& bus, std::uint8_t address) : bus_(&bus), address_(address) {
    trap("Mcp23016", [&] { checkAddress(address, kFirstAddress, kLastAddress); });
}

Mcp23016::~Mcp23016() = default;
Mcp23016::Mcp23016(Mcp23016&&) noexcept = default;
Mcp23016& Mcp23016::operator=(Mcp23016&&) noexcept = default;

std::uint8_t Mcp23016::readRegister(std::uint8_t reg) {
    return trap("Mcp23016: readRegister", [&] {
        checkRegister(reg, false);
        return readByte(*bus_, address_, reg);
    });
}

void Mcp23016::writeRegister(std::uint8_t reg, std::uint8_t value) {
    trap("Mcp23016: writeRegister", [&] {
        checkRegister(reg, true);
        writeByte(*bus_, address_, reg, value);
    });
}

std::uint16_t Mcp23016::pins() {
    return trap("Mcp23016: pins", [&] { return readPair(*bus_, address_, GP0); });
}

// Writes at GP0, the same address pins() reads; the write sets the output latches, whereas the
// read returns pin levels, so the two values can differ.
void Mcp23016::outputs(std::uint16_t latches) {
    trap("Mcp23016: outputs", [&] { writePair(*bus_, address_, GP0, latches); });
}

std::uint16_t Mcp23016::directions() {
    return trap("Mcp23016: directions", [&] { return readPair(*bus_, address_, IODIR0); });
}

// A 1 bit makes its pin an input: 0x00FF makes port 0 all inputs and port 1 all outputs.
void Mcp23016::directions(std::uint16_t inputs) {
    trap("Mcp23016: directions", [&] { writePair(*bus_, address_, IODIR0, inputs); });
}

std::span<const Register> Mcp23016::registers() noexcept {
    return kRegisters;
}

}  // namespace kalo::chips

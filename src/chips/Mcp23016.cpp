#include "kalo/chips/Mcp23016.h"

#include <algorithm>
#include <array>
#include <string>

#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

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

constexpr Register kRegisters[] = {
    {"gp0",
     Mcp23016::GP0,
     1,
     true,
     Encoding::Byte,
     {},
     "Port 0 pins (a write sets OLAT0)",
     false,
     "olat0"},
    {"gp1",
     Mcp23016::GP1,
     1,
     true,
     Encoding::Byte,
     {},
     "Port 1 pins (a write sets OLAT1)",
     false,
     "olat1"},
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
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Mcp23016") {}

Mcp23016::Mcp23016(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Mcp23016") {}

Mcp23016::~Mcp23016() = default;
Mcp23016::Mcp23016(Mcp23016&&) noexcept = default;
Mcp23016& Mcp23016::operator=(Mcp23016&&) noexcept = default;

std::uint8_t Mcp23016::readRegister(std::uint8_t reg) {
    return trap("Mcp23016: readRegister", [&] {
        checkRegister(reg, false);
        return readByte(bus(), address(), reg);
    });
}

void Mcp23016::writeRegister(std::uint8_t reg, std::uint8_t value) {
    trap("Mcp23016: writeRegister", [&] {
        checkRegister(reg, true);
        writeByte(bus(), address(), reg, value);
    });
}

std::uint16_t Mcp23016::pins() {
    return trap("Mcp23016: pins", [&] { return readPair(bus(), address(), GP0); });
}

std::uint16_t Mcp23016::outputs() {
    return trap("Mcp23016: outputs", [&] {
        return static_cast<std::uint16_t>(readRegister(OLAT0) | readRegister(OLAT1) << 8);
    });
}

void Mcp23016::outputs(std::uint16_t latches) {
    trap("Mcp23016: outputs", [&] { writePair(bus(), address(), GP0, latches); });
}

std::uint16_t Mcp23016::directions() {
    return trap("Mcp23016: directions", [&] { return readPair(bus(), address(), IODIR0); });
}

void Mcp23016::directions(std::uint16_t inputs) {
    trap("Mcp23016: directions", [&] { writePair(bus(), address(), IODIR0, inputs); });
}

std::span<const Register> Mcp23016::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

class Mcp23016Device final : public ChipDevice {
  public:
    Mcp23016Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Mcp23016::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions& options) override {
        auto wanted = [&](std::string_view name) {
            return std::find(options.values.begin(), options.values.end(), name) !=
                   options.values.end();
        };
        if (options.values.empty()) {
            std::uint8_t byCommand[IOCON1 + 1] = {};
            for (const auto& reg : kRegisters) {
                byCommand[reg.command] = chip_.readRegister(reg.command);
                into.registers.push_back({std::string(reg.name), byCommand[reg.command]});
            }
            auto word = [&](std::uint8_t low, std::uint8_t high) {
                return static_cast<double>(byCommand[low] | byCommand[high] << 8);
            };
            into.values = {{"pins", word(GP0, GP1)}, {"outputs", word(OLAT0, OLAT1)}};
            return;
        }
        // Both ports' pins in one transaction.
        if (wanted("pins")) into.values.push_back({"pins", static_cast<double>(chip_.pins())});
        if (wanted("outputs"))
            into.values.push_back({"outputs", static_cast<double>(chip_.outputs())});
    }

    std::uint32_t readRegister(const Register& reg) override {
        return chip_.readRegister(reg.command);
    }

    void writeRegister(const Register& reg, std::uint32_t raw) override {
        chip_.writeRegister(reg.command, static_cast<std::uint8_t>(raw));
    }

    // A pin changes in the output latches, written through GP.
    void drive(std::uint8_t pin, bool on) override {
        const std::uint16_t latches = chip_.outputs();
        const auto bit = static_cast<std::uint16_t>(1u << pin);
        chip_.outputs(static_cast<std::uint16_t>(on ? latches | bit : latches & ~bit));
    }

    void drivePort(std::uint32_t latches) override {
        chip_.outputs(static_cast<std::uint16_t>(latches));
    }

  private:
    static constexpr std::uint8_t GP0 = Mcp23016::GP0, GP1 = Mcp23016::GP1, OLAT0 = Mcp23016::OLAT0,
                                  OLAT1 = Mcp23016::OLAT1, IOCON1 = Mcp23016::IOCON1;
    Mcp23016 chip_;
};

}  // namespace

const ChipType& Mcp23016::type() noexcept {
    static const ChipType type{
        .name = "mcp23016",
        .title = "MCP23016 16-bit I/O expander",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x20,
        .registers = kRegisters,
        // GP1 the high byte; OLAT1:OLAT0 the latches.
        .pins = {.name = "pins", .count = 16, .drivable = true, .latch = "outputs"},
        .open = makeDevice<Mcp23016Device>,
    };
    return type;
}

}  // namespace kalo::chips

#include "kalo/chips/Eeprom24xx00.h"

#include <string>
#include <vector>

#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

// One register per cell, named by its word address.
constexpr Register cell(std::uint8_t at, std::string_view name) {
    return {name, at, 1, true, Encoding::Byte, {}, "One byte of the EEPROM", true};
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

Eeprom24xx00::Eeprom24xx00(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Eeprom24xx00") {}

Eeprom24xx00::Eeprom24xx00(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Eeprom24xx00") {}

Eeprom24xx00::~Eeprom24xx00() = default;
Eeprom24xx00::Eeprom24xx00(Eeprom24xx00&&) noexcept = default;
Eeprom24xx00& Eeprom24xx00::operator=(Eeprom24xx00&&) noexcept = default;

std::uint8_t Eeprom24xx00::read(std::uint8_t cell) {
    return trap("Eeprom24xx00: read", [&] {
        checkCell(cell);
        return readByte(bus(), address(), cell);
    });
}

void Eeprom24xx00::write(std::uint8_t cell, std::uint8_t value) {
    trap("Eeprom24xx00: write", [&] {
        checkCell(cell);
        writeByte(bus(), address(), cell, value);
        bus().awaitWriteCycle(address());  // the STOP started the chip's write cycle
    });
}

void Eeprom24xx00::read(std::uint8_t first, std::span<std::uint8_t> into) {
    trap("Eeprom24xx00: read", [&] {
        checkCell(first);
        if (into.size() > kSize)
            raise(CHIP_VALUE_OUT_OF_RANGE, "A read of " + std::to_string(into.size()) +
                                               " bytes from a 24xx00 of 16: it would wrap "
                                               "round to bytes already read");
        if (into.empty()) return;
        const std::uint8_t out[1] = {first};
        bus().writeRead(address(), out, into);
    });
}

std::span<const Register> Eeprom24xx00::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

class EepromDevice final : public ChipDevice {
  public:
    EepromDevice(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Eeprom24xx00::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions&) override {
        std::vector<std::uint8_t> bytes(Eeprom24xx00::kSize);
        chip_.read(0, bytes);
        into.contents = std::move(bytes);
    }

    std::uint32_t readRegister(const Register& reg) override { return chip_.read(reg.command); }
    void writeRegister(const Register& reg, std::uint32_t raw) override {
        chip_.write(reg.command, static_cast<std::uint8_t>(raw));
    }

    // Each byte waits out its write cycle, as the driver polls for it.
    void writeMemory(std::uint16_t offset, std::span<const std::uint8_t> bytes) override {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            chip_.write(static_cast<std::uint8_t>(offset + i), bytes[i]);
    }

  private:
    Eeprom24xx00 chip_;
};

}  // namespace

const ChipType& Eeprom24xx00::type() noexcept {
    static const ChipType type{
        .name = "24xx00",
        .title = "24xx00 serial EEPROM of 16 bytes",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x50,
        .registers = kRegisters,
        .memory = {.size = kSize, .wears = true},
        // Its address pins are not connected: it answers at all eight.
        .addressesFilled = kLastAddress - kFirstAddress + 1,
        .writeTime = std::chrono::milliseconds(4),
        .open = makeDevice<EepromDevice>,
    };
    return type;
}

}  // namespace kalo::chips

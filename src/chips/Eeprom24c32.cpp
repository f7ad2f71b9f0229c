#include "kalo/chips/Eeprom24c32.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

std::string hexAddress(std::size_t at) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%03zX", at);
    return text;
}

void checkAddressInArray(std::size_t at) {
    if (at >= Eeprom24c32::kSize)
        raise(CHIP_VALUE_OUT_OF_RANGE,
              "The 24C32 has no byte " + hexAddress(at) + " (its bytes are 0x000 to 0xFFF)");
}

// The word address as the chip takes it: high byte first.
std::array<std::uint8_t, 2> wordAddress(std::uint16_t at) {
    return {static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)};
}

}  // namespace

Eeprom24c32::Eeprom24c32(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Eeprom24c32") {}

Eeprom24c32::Eeprom24c32(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Eeprom24c32") {}

Eeprom24c32::~Eeprom24c32() = default;
Eeprom24c32::Eeprom24c32(Eeprom24c32&&) noexcept = default;
Eeprom24c32& Eeprom24c32::operator=(Eeprom24c32&&) noexcept = default;

std::vector<Eeprom24c32::Piece> Eeprom24c32::pagePieces(std::uint16_t first, std::size_t count) {
    std::vector<Piece> pieces;
    std::size_t at = first;
    const std::size_t end = at + count;
    while (at < end) {
        const std::size_t pageEnd = (at / kPageSize + 1) * kPageSize;
        const std::size_t length = std::min(end, pageEnd) - at;
        pieces.push_back({static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(length)});
        at += length;
    }
    return pieces;
}

std::uint8_t Eeprom24c32::read(std::uint16_t at) {
    return trap("Eeprom24c32: read", [&] {
        std::uint8_t value[1] = {};
        read(at, value);
        return value[0];
    });
}

void Eeprom24c32::read(std::uint16_t first, std::span<std::uint8_t> into) {
    trap("Eeprom24c32: read", [&] {
        checkAddressInArray(first);
        if (into.empty()) return;
        bus().writeRead(address(), wordAddress(first), into);
    });
}

void Eeprom24c32::write(std::uint16_t at, std::uint8_t value) {
    trap("Eeprom24c32: write", [&] {
        const std::uint8_t bytes[1] = {value};
        write(at, bytes);
    });
}

void Eeprom24c32::write(std::uint16_t first, std::span<const std::uint8_t> bytes) {
    trap("Eeprom24c32: write", [&] {
        checkAddressInArray(first);
        if (bytes.size() > kSize - first)
            raise(CHIP_VALUE_OUT_OF_RANGE, std::to_string(bytes.size()) + " bytes from " +
                                               hexAddress(first) +
                                               " run past the 24C32's last byte, 0xFFF");
        std::vector<std::uint8_t> out;
        out.reserve(2 + kPageSize);
        for (const Piece& piece : pagePieces(first, bytes.size())) {
            const auto word = wordAddress(piece.first);
            out.assign(word.begin(), word.end());
            const auto data = bytes.subspan(piece.first - first, piece.length);
            out.insert(out.end(), data.begin(), data.end());
            bus().write(address(), out);
            bus().awaitWriteCycle(address());  // the STOP started the chip's write cycle
        }
    });
}

std::span<const Register> Eeprom24c32::registers() noexcept {
    return {};
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

class Eeprom24c32Device final : public ChipDevice {
  public:
    Eeprom24c32Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Eeprom24c32::type()), chip_(bus, address) {}

    // The whole array in one sequential read, as a dump reads it.
    void read(Reading& into, const ReadOptions&) override {
        std::vector<std::uint8_t> bytes(Eeprom24c32::kSize);
        chip_.read(0, bytes);
        into.contents = std::move(bytes);
    }

    // The type declares no registers, so the chip layer never asks for one.
    std::uint32_t readRegister(const Register&) override { noRegisters(); }
    void writeRegister(const Register&, std::uint32_t) override { noRegisters(); }

    void writeMemory(std::uint16_t offset, std::span<const std::uint8_t> bytes) override {
        chip_.write(offset, bytes);
    }

  private:
    [[noreturn]] static void noRegisters() {
        raise(CHIP_VALUE_OUT_OF_RANGE, "The 24C32 has no registers");
    }

    Eeprom24c32 chip_;
};

std::unique_ptr<ChipDevice> openEeprom(ChipBus& bus, std::uint8_t address) {
    return std::make_unique<Eeprom24c32Device>(bus, address);
}

}  // namespace

const ChipType& Eeprom24c32::type() noexcept {
    static const ChipType type{
        .name = "24c32",
        .title = "24C32 serial EEPROM of 4 KiB (24LC32A and its kind)",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x50,
        .registers = {},
        .memory = {.size = kSize, .wears = true},
        .writeTime = std::chrono::milliseconds(5),
        .open = openEeprom,
    };
    return type;
}

}  // namespace kalo::chips

/*
 * Reads and writes the single 8-bit port of an I/O expander. The chip has no register addresses,
 * so each transfer carries just the port byte, and the register table holds one row whose address
 * 0 is never sent by port().
 */
#include "kalo/chips/Pcf8574a.h"

#include "chips/DriverSupport.h"

namespace kalo::chips {

namespace {

using namespace detail;

constexpr Register kRegisters[] = {
    {"port",
     0,
     1,
     true,
     Encoding::Byte,
     {},
     "Read: the pin levels. Write: the latch (a 1 lets the pin be an input, weakly pulled up)"},
};

}  // namespace

Pcf8574a::Pcf8574a(kalo::I2cBus& bus, std::uint8_t address)
    : owned_(busOn(bus)), bus_(owned_.get()), address_(address) {
    trap("Pcf8574a", [&] { checkAddress(address, kFirstAddress, kLastAddress); });
}

// The caller keeps ownership of the bus and must keep it alive while this object is in use.
Pcf8574a::Pcf8574a(ChipBus& bus, std::uint8_t address) : bus_(&bus), address_(address) {
    trap("Pcf8574a", [&] { checkAddress(address, kFirstAddress, kLastAddress); });
}

Pcf8574a::~Pcf8574a() = default;
Pcf8574a::Pcf8574a(Pcf8574a&&) noexcept = default;
Pcf8574a& Pcf8574a::operator=(Pcf8574a&&) noexcept = default;

std::uint8_t Pcf8574a::port() {
    return trap("Pcf8574a: port", [&] {
        std::uint8_t value[1] = {};
        bus_->read(address_, value);
        return value[0];
    });
}

// Sets all eight latches at once. To use a pin as an input its bit must be written as 1, so a
// caller changing one output has to repeat the 1 bits of its inputs.
void Pcf8574a::port(std::uint8_t latch) {
    trap("Pcf8574a: port", [&] {
        const std::uint8_t value[1] = {latch};
        bus_->write(address_, value);
    });
}

std::span<const Register> Pcf8574a::registers() noexcept {
    return kRegisters;
}

}  // namespace kalo::chips

#include "kalo/chips/Pcf8574a.h"

#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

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
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Pcf8574a") {}

Pcf8574a::Pcf8574a(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Pcf8574a") {}

Pcf8574a::~Pcf8574a() = default;
Pcf8574a::Pcf8574a(Pcf8574a&&) noexcept = default;
Pcf8574a& Pcf8574a::operator=(Pcf8574a&&) noexcept = default;

std::uint8_t Pcf8574a::port() {
    return trap("Pcf8574a: port", [&] {
        std::uint8_t value[1] = {};
        bus().read(address(), value);
        return value[0];
    });
}

void Pcf8574a::port(std::uint8_t latch) {
    trap("Pcf8574a: port", [&] {
        const std::uint8_t value[1] = {latch};
        bus().write(address(), value);
    });
}

std::span<const Register> Pcf8574a::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

class Pcf8574aDevice final : public ChipDevice {
  public:
    Pcf8574aDevice(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Pcf8574a::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions&) override {
        const std::uint8_t pins = chip_.port();
        into.registers.push_back({"port", pins});
        into.values.push_back({"pins", static_cast<double>(pins)});
    }

    std::uint32_t readRegister(const Register&) override { return chip_.port(); }
    void writeRegister(const Register&, std::uint32_t raw) override {
        chip_.port(static_cast<std::uint8_t>(raw));
    }

    // The latch cannot be read: the pins stand for it (an input reads high, its latch being 1),
    // so a pin held low from outside is then latched low.
    void drive(std::uint8_t pin, bool on) override {
        const std::uint8_t latch = chip_.port();
        const auto bit = static_cast<std::uint8_t>(1u << pin);
        chip_.port(static_cast<std::uint8_t>(on ? latch | bit : latch & ~bit));
    }

    void drivePort(std::uint32_t latches) override {
        chip_.port(static_cast<std::uint8_t>(latches));
    }

  private:
    Pcf8574a chip_;
};

}  // namespace

const ChipType& Pcf8574a::type() noexcept {
    static const ChipType type{
        .name = "pcf8574a",
        .title = "PCF8574A 8-bit I/O expander",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x38,
        .registers = kRegisters,
        // Quasi-bidirectional: a pin latched 1 is an input, pulled up weakly.
        .pins = {.name = "pins", .count = 8, .drivable = true, .latch = ""},
        .open = makeDevice<Pcf8574aDevice>,
    };
    return type;
}

}  // namespace kalo::chips

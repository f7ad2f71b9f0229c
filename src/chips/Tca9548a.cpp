#include "kalo/chips/Tca9548a.h"

#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

constexpr Field kChannelFields[] = {
    {"channel0", 0, 1, true, {}, "Channel 0 enabled (SD0/SC0 joined to the parent bus)"},
    {"channel1", 1, 1, true, {}, "Channel 1 enabled"},
    {"channel2", 2, 1, true, {}, "Channel 2 enabled"},
    {"channel3", 3, 1, true, {}, "Channel 3 enabled"},
    {"channel4", 4, 1, true, {}, "Channel 4 enabled"},
    {"channel5", 5, 1, true, {}, "Channel 5 enabled"},
    {"channel6", 6, 1, true, {}, "Channel 6 enabled"},
    {"channel7", 7, 1, true, {}, "Channel 7 enabled"},
};

constexpr Register kRegisters[] = {
    {"control", 0, 1, true, Encoding::Fields, kChannelFields,
     "The enabled channels, a bit each; a write takes effect at its STOP. 0 after power-up"},
};

}  // namespace

Tca9548a::Tca9548a(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Tca9548a") {}

Tca9548a::Tca9548a(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Tca9548a") {}

Tca9548a::~Tca9548a() = default;
Tca9548a::Tca9548a(Tca9548a&&) noexcept = default;
Tca9548a& Tca9548a::operator=(Tca9548a&&) noexcept = default;

std::uint8_t Tca9548a::control() {
    return trap("Tca9548a: control", [&] {
        std::uint8_t value[1] = {};
        bus().read(address(), value);
        return value[0];
    });
}

void Tca9548a::control(std::uint8_t channels) {
    trap("Tca9548a: control", [&] {
        const std::uint8_t value[1] = {channels};
        bus().write(address(), value);
    });
}

std::span<const Register> Tca9548a::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

class Tca9548aDevice final : public ChipDevice {
  public:
    Tca9548aDevice(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Tca9548a::type()), chip_(bus, address) {}

    std::uint32_t readRegister(const Register&) override { return chip_.control(); }
    void writeRegister(const Register&, std::uint32_t raw) override {
        chip_.control(static_cast<std::uint8_t>(raw));
    }

  private:
    Tca9548a chip_;
};

std::unique_ptr<ChipDevice> openTca9548a(ChipBus& bus, std::uint8_t address) {
    return std::make_unique<Tca9548aDevice>(bus, address);
}

}  // namespace

const ChipType& Tca9548a::type() noexcept {
    static const ChipType type{
        .name = "tca9548a",
        .title = "TCA9548A 8-channel I2C switch",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x70,
        .registers = kRegisters,
        .open = openTca9548a,
    };
    return type;
}

}  // namespace kalo::chips

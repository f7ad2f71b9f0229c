// The HY01's driver: its registers, what it measures and takes, and its sequences, as a driver of
// the chip layer declares them (src/chips/ holds the library's own).

#include <array>
#include <span>

#include "TestChip.h"
#include "kalo/Error.h"
#include "kalo/chips/Chip.h"

namespace kalo::testchip {

namespace {

namespace chips = kalo::chips;

constexpr std::uint8_t kCommandRegister = 0x05, kReset = 0x5A;

// The id register: a read that tells the HY01 apart and changes nothing.
constexpr std::uint8_t kIdPointer[] = {0x06};
bool isHy01Id(std::span<const std::uint8_t> bytes) {
    return bytes.size() == 1 && bytes[0] == 0xA1;
}

constexpr chips::FieldValue kRates[] = {{0, "1 Hz"}, {1, "2 Hz"}, {2, "4 Hz"}, {3, "8 Hz"}};

constexpr chips::Field kConfigurationFields[] = {
    {.name = "heater",
     .shift = 0,
     .width = 1,
     .writable = true,
     .values = {},
     .description = "The heater that dries the sensor"},
    {.name = "rate",
     .shift = 1,
     .width = 2,
     .writable = true,
     .values = kRates,
     .description = "Measurements a second"},
};

constexpr chips::Register kRegisters[] = {
    {"humidity", 0x00, 1, false, chips::Encoding::Byte, {}, "Relative humidity, %"},
    {"alarm", 0x01, 1, true, chips::Encoding::Byte, {}, "The alarm threshold, %"},
    {"configuration", 0x02, 1, true, chips::Encoding::Fields, kConfigurationFields, "Heater, rate"},
    {"outputs", 0x03, 1, true, chips::Encoding::Byte, {}, "The output latches"},
    {"pins", 0x04, 1, false, chips::Encoding::Byte, {}, "The pins' levels"},
};

constexpr chips::Unit kPercent{"%", "percent"};

constexpr chips::Measurement kMeasurements[] = {
    {"humidity", "Humidity", "humidity", kPercent, 0, 100, 1, "humidity"},
};

constexpr chips::Limit kLimits[] = {{"alarm", "Alarm", "humidity", "alarm", 1}};

constexpr chips::Command kCommands[] = {
    {"reset", "Reset", "Every register to its power-up value", "reset"},
};

// Every operation one transaction: the pointer, then the register's byte.
class Hy01Device final : public chips::ChipDevice {
  public:
    Hy01Device(chips::ChipBus& bus, std::uint8_t address)
        : ChipDevice(hy01Type()), bus_(bus), address_(address) {
        if (!hy01Type().answersAt(address))
            throw kalo::Error(ILLEGAL_DEVICE_ADDRESS, "Hy01", "The HY01 answers at 0x60..0x63");
    }

    std::uint32_t readRegister(const chips::Register& reg) override {
        const std::uint8_t pointer[1] = {reg.command};
        std::uint8_t value[1] = {};
        bus_.writeRead(address_, pointer, value);
        return value[0];
    }

    void writeRegister(const chips::Register& reg, std::uint32_t raw) override {
        write(reg.command, static_cast<std::uint8_t>(raw));
    }

    void run(const chips::Command&) override { write(kCommandRegister, kReset); }

    void drive(std::uint8_t pin, bool on) override {
        const auto latches = static_cast<std::uint8_t>(readRegister(kRegisters[3]));
        const auto bit = static_cast<std::uint8_t>(1u << pin);
        write(0x03, static_cast<std::uint8_t>(on ? latches | bit : latches & ~bit));
    }

    void drivePort(std::uint32_t latches) override {
        write(0x03, static_cast<std::uint8_t>(latches));
    }

  private:
    void write(std::uint8_t pointer, std::uint8_t value) {
        const std::uint8_t bytes[2] = {pointer, value};
        bus_.write(address_, bytes);
    }

    chips::ChipBus& bus_;
    std::uint8_t address_;
};

std::unique_ptr<chips::ChipDevice> openHy01(chips::ChipBus& bus, std::uint8_t address) {
    return std::make_unique<Hy01Device>(bus, address);
}

}  // namespace

const chips::ChipType& hy01Type() {
    static const chips::ChipType type{
        .name = "hy01",
        .title = "HY01 humidity sensor (a test chip)",
        .firstAddress = 0x60,
        .lastAddress = 0x63,
        .defaultAddress = 0x60,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .limits = kLimits,
        .pins = {.name = "pins", .count = 4, .drivable = true, .latch = "outputs"},
        .commands = kCommands,
        .identify = {.write = kIdPointer, .length = 1, .matches = isHy01Id},
        .open = openHy01,
    };
    return type;
}

}  // namespace kalo::testchip

#include "kalo/chips/Ds1775.h"

#include <algorithm>
#include <optional>

#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "chips/ThermometerCapabilities.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

// The register pointer, written as the first byte after the write address: the LM75's four.
using namespace detail::lm75;

constexpr std::uint8_t kPol = 0x04, kTm = 0x02, kSd = 0x01;
constexpr int kResolutionShift = 5, kFaultShift = 3;

// Consecutive faults before the thermostat output trips, by the code in bits 4..3.
constexpr std::uint8_t kFaultCounts[] = {1, 2, 4, 6};

constexpr FieldValue kResolutions[] = {
    {0, "9 bits"}, {1, "10 bits"}, {2, "11 bits"}, {3, "12 bits"}};
constexpr FieldValue kFaults[] = {
    {0, "1 fault"}, {1, "2 faults"}, {2, "4 faults"}, {3, "6 faults"}};
constexpr FieldValue kPolarities[] = {{0, "active low"}, {1, "active high"}};
constexpr FieldValue kModes[] = {{0, "comparator"}, {1, "interrupt"}};
constexpr FieldValue kShutdown[] = {{0, "converting"}, {1, "shut down"}};

// resolutionField() takes entry 0 and withFaultTolerance() entry 1 by position, so the order must
// hold. The fault field names no refusal of its own; faultCode() raises the error for it.
constexpr Field kConfigurationFields[] = {
    {.name = "resolution",
     .shift = 5,
     .width = 2,
     .writable = true,
     .values = kResolutions,
     .description = "R1 R0: conversion resolution",
     .refusal = ILLEGAL_CONVERSION_RESOLUTION},
    {.name = "fault_tolerance",
     .shift = 3,
     .width = 2,
     .writable = true,
     .values = kFaults,
     .description = "F1 F0: consecutive faults before the output trips"},
    {.name = "polarity",
     .shift = 2,
     .width = 1,
     .writable = true,
     .values = kPolarities,
     .description = "POL: thermostat output polarity"},
    {.name = "thermostat_mode",
     .shift = 1,
     .width = 1,
     .writable = true,
     .values = kModes,
     .description = "TM: comparator or interrupt mode"},
    {.name = "shutdown",
     .shift = 0,
     .width = 1,
     .writable = true,
     .values = kShutdown,
     .description = "SD: conversions stopped, the temperature keeps its last value"},
};

constexpr Register kRegisters[] = {
    temperatureRegister("temperature", kTemperature, false, "The temperature"),
    {"configuration", kConfiguration, 1, true, Encoding::Fields, kConfigurationFields,
     "Configuration (volatile)"},
    temperatureRegister("t_hyst", kTHyst, true, "T_HYST: where the thermostat output releases"),
    temperatureRegister("t_os", kTOs, true, "T_OS: where the thermostat output trips"),
};

const Field& resolutionField() {
    return kConfigurationFields[0];
}

// The code of bits 4..3 for `faults`; ILLEGAL_FAULT_TOLERANCE_COUNT for a count the chip lacks.
std::uint8_t faultCode(std::uint8_t faults) {
    // The count is not the code: 4 faults is found at index 2, while 3 and 5 match nothing and are
    // refused.
    for (std::uint8_t code = 0; code < 4; ++code)
        if (kFaultCounts[code] == faults) return code;
    raise(ILLEGAL_FAULT_TOLERANCE_COUNT);
}

}  // namespace

// Decodes 0x78 as code 3 in bits 6..5, 12 bits, and code 3 in bits 4..3, 6 faults, with the three
// flags clear. Bit 7 is ignored.
Ds1775Configuration Ds1775Configuration::fromByte(std::uint8_t value) noexcept {
    Ds1775Configuration c;
    c.resolution = static_cast<Resolution>(9 + ((value >> kResolutionShift) & 3));
    c.faultTolerance = kFaultCounts[(value >> kFaultShift) & 3];
    c.polarityHigh = (value & kPol) != 0;
    c.interruptMode = (value & kTm) != 0;
    c.shutdown = (value & kSd) != 0;
    return c;
}

// Cannot raise, so a resolution outside 9 to 12 becomes 9 bits and an unknown fault count becomes
// 1. 11 bits, 4 faults and active high give 2 << 5 | 2 << 3 | 0x04 = 0x54. Bit 7 is left 0.
std::uint8_t Ds1775Configuration::toByte() const noexcept {
    const int bits = static_cast<int>(resolution);
    const int code = bits >= 9 && bits <= 12 ? bits - 9 : 0;
    int fault = 0;
    for (int i = 0; i < 4; ++i)
        if (kFaultCounts[i] == faultTolerance) fault = i;
    return static_cast<std::uint8_t>(code << kResolutionShift | fault << kFaultShift |
                                     (polarityHigh ? kPol : 0) | (interruptMode ? kTm : 0) |
                                     (shutdown ? kSd : 0));
}

Ds1775::Ds1775(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ds1775") {}

Ds1775::Ds1775(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ds1775") {}

Ds1775::~Ds1775() = default;
Ds1775::Ds1775(Ds1775&&) noexcept = default;
Ds1775& Ds1775::operator=(Ds1775&&) noexcept = default;

std::uint8_t Ds1775::configurationByte() {
    return trap("Ds1775: configuration",
                [&] { return readByte(bus(), address(), kConfiguration); });
}

Ds1775Configuration Ds1775::configuration() {
    return Ds1775Configuration::fromByte(configurationByte());
}

void Ds1775::configuration(std::uint8_t value) {
    trap("Ds1775: configuration", [&] { writeByte(bus(), address(), kConfiguration, value); });
}

// Replaces the whole byte without reading it first. Both checks come before the write because
// toByte() would turn a bad resolution or fault count into its fallback instead of refusing it.
void Ds1775::configuration(const Ds1775Configuration& value) {
    trap("Ds1775: configuration", [&] {
        checkFieldValue(resolutionField(),
                        static_cast<std::uint32_t>(static_cast<int>(value.resolution) - 9));
        faultCode(value.faultTolerance);
        configuration(value.toByte());
    });
}

Resolution Ds1775::resolution() {
    return configuration().resolution;
}

void Ds1775::resolution(Resolution bits) {
    trap("Ds1775: resolution", [&] {
        // Anything below 9 wraps round to a huge unsigned value, so it cannot pass for a two-bit
        // code.
        const auto code = static_cast<std::uint32_t>(static_cast<int>(bits) - 9);
        checkFieldValue(resolutionField(), code);  // before any bus traffic
        // Only bits 6..5 change: 10 bits turns 0x78 into 0x38.
        configuration(static_cast<std::uint8_t>(resolutionField().with(configurationByte(), code)));
    });
}

// Keeps the other bits as read. After shutdown(false) the temperature register still holds its old
// value until a conversion finishes; conversionTime() tells how long that takes.
void Ds1775::shutdown(bool on) {
    trap("Ds1775: shutdown", [&] {
        const std::uint8_t c = configurationByte();
        configuration(static_cast<std::uint8_t>(on ? c | kSd : c & ~kSd));
    });
}

std::uint8_t Ds1775::faultTolerance() {
    return configuration().faultTolerance;
}

// withFaultTolerance() would refuse a bad count as well, but only after its argument had read the
// configuration from the chip; hence the separate check first.
void Ds1775::faultTolerance(std::uint8_t faults) {
    trap("Ds1775: faultTolerance", [&] {
        faultCode(faults);  // refused before any bus traffic
        configuration(withFaultTolerance(configurationByte(), faults));
    });
}

std::uint8_t Ds1775::withFaultTolerance(std::uint8_t configuration, std::uint8_t faults) {
    return trap("Ds1775: withFaultTolerance", [&] {
        return static_cast<std::uint8_t>(
            kConfigurationFields[1].with(configuration, faultCode(faults)));
    });
}

std::uint16_t Ds1775::temperatureRegister() {
    return trap("Ds1775: temperature", [&] { return readWord(bus(), address(), kTemperature); });
}

double Ds1775::temperature() {
    return celsiusFromRegister(temperatureRegister());
}

double Ds1775::tOs() {
    return celsiusFromRegister(tOsRegister());
}

// Converted before the write, so a conversion that raises leaves the threshold as it was.
void Ds1775::tOs(double celsius) {
    trap("Ds1775: tOs", [&] { tOsRegister(registerFromCelsius(celsius)); });
}

double Ds1775::tHyst() {
    return celsiusFromRegister(tHystRegister());
}

void Ds1775::tHyst(double celsius) {
    trap("Ds1775: tHyst", [&] { tHystRegister(registerFromCelsius(celsius)); });
}

std::uint16_t Ds1775::tOsRegister() {
    return trap("Ds1775: tOs", [&] { return readWord(bus(), address(), kTOs); });
}

void Ds1775::tOsRegister(std::uint16_t raw) {
    trap("Ds1775: tOs", [&] { writeWord(bus(), address(), kTOs, raw); });
}

std::uint16_t Ds1775::tHystRegister() {
    return trap("Ds1775: tHyst", [&] { return readWord(bus(), address(), kTHyst); });
}

void Ds1775::tHystRegister(std::uint16_t raw) {
    trap("Ds1775: tHyst", [&] { writeWord(bus(), address(), kTHyst, raw); });
}

// The time doubles with each added bit, from 187.5 ms at 9 bits to 1.5 s at 12. A value outside
// the enumeration gets the longest time.
std::chrono::microseconds Ds1775::conversionTime(Resolution bits) noexcept {
    switch (bits) {
        case Resolution::Bits9:
            return std::chrono::microseconds(187500);
        case Resolution::Bits10:
            return std::chrono::microseconds(375000);
        case Resolution::Bits11:
            return std::chrono::microseconds(750000);
        default:
            return std::chrono::microseconds(1500000);
    }
}

// The table is a constant of the program, so the span stays valid without any Ds1775 object.
std::span<const Register> Ds1775::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

constexpr Measurement kMeasurements[] = {temperatureMeasurement(0.0625)};

// T_OS and T_HYST hold half degrees.
constexpr Limit kLimits[] = {
    temperatureLimit("t_os", "T_OS"),
    temperatureLimit("t_hyst", "T_HYST"),
};

class Ds1775Device final : public ChipDevice {
  public:
    Ds1775Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Ds1775::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions& options) override {
        if (options.values.empty())
            into.registers.push_back({"configuration", chip_.configurationByte()});
        std::optional<std::uint16_t> hyst, os;
        if (wanted(options, "t_hyst"))
            into.registers.push_back({"t_hyst", *(hyst = chip_.tHystRegister())});
        if (wanted(options, "t_os"))
            into.registers.push_back({"t_os", *(os = chip_.tOsRegister())});
        if (wanted(options, "temperature")) {
            const std::uint16_t temperature = chip_.temperatureRegister();
            into.registers.push_back({"temperature", temperature});
            into.values.push_back({"temperature", celsiusFromRegister(temperature), kCelsius});
        }
        if (os) into.values.push_back({"t_os", celsiusFromRegister(*os), kCelsius});
        if (hyst) into.values.push_back({"t_hyst", celsiusFromRegister(*hyst), kCelsius});
    }

    std::uint32_t readRegister(const Register& reg) override {
        return lm75::readRegister(chip_, reg.command);
    }

    void writeRegister(const Register& reg, std::uint32_t raw) override {
        switch (reg.command) {
            case kTHyst:
                chip_.tHystRegister(static_cast<std::uint16_t>(raw));
                break;
            case kTOs:
                chip_.tOsRegister(static_cast<std::uint16_t>(raw));
                break;
            default:
                chip_.configuration(static_cast<std::uint8_t>(raw));
        }
    }

  private:
    Ds1775 chip_;
};

}  // namespace

const ChipType& Ds1775::type() noexcept {
    static const ChipType type{
        .name = "ds1775",
        .title = "DS1775 thermometer and thermostat",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x48,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .limits = kLimits,
        .conversionTime = conversionTime(Resolution::Bits12),
        .open = makeDevice<Ds1775Device>,
    };
    return type;
}

}  // namespace kalo::chips

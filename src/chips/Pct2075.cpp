#include "kalo/chips/Pct2075.h"

#include <cmath>

#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "chips/ThermometerCapabilities.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo/chips/Temperature.h"

namespace kalo::chips {

namespace {

using namespace detail;

// The register pointer, written as the first byte after the write address: the LM75's four and
// T_IDLE.
using namespace detail::lm75;
constexpr std::uint8_t kTIdle = 0x04;

constexpr std::uint8_t kPolarity = 0x04, kInterrupt = 0x02, kShutdown = 0x01;
constexpr int kFaultShift = 3;
// Consecutive faults before OS changes, by the code in bits 4..3.
constexpr std::uint8_t kFaultCounts[] = {1, 2, 4, 6};
// T_OS and T_HYST keep bits 15..7; T_IDLE its bits 4..0 (100 ms steps).
constexpr std::uint16_t kLimitBits = 0xFF80;
constexpr std::uint8_t kTIdleBits = 0x1F;
constexpr std::chrono::milliseconds kTIdleStep{100};

constexpr AddressRange kAddressRanges[] = {{0x28, 0x2F}, {0x35, 0x37}, {0x48, 0x4F}, {0x70, 0x77}};

constexpr FieldValue kFaults[] = {
    {0, "1 fault"}, {1, "2 faults"}, {2, "4 faults"}, {3, "6 faults"}};
constexpr FieldValue kPolarities[] = {{0, "active low"}, {1, "active high"}};
constexpr FieldValue kModes[] = {{0, "comparator"}, {1, "interrupt"}};
constexpr FieldValue kShutdownValues[] = {{0, "converting"}, {1, "shut down"}};
// 0 is left out: what the chip does with it is not documented.
constexpr FieldValue kPeriods[] = {
    {1, "100 ms"},   {2, "200 ms"},   {3, "300 ms"},   {4, "400 ms"},   {5, "500 ms"},
    {6, "600 ms"},   {7, "700 ms"},   {8, "800 ms"},   {9, "900 ms"},   {10, "1000 ms"},
    {11, "1100 ms"}, {12, "1200 ms"}, {13, "1300 ms"}, {14, "1400 ms"}, {15, "1500 ms"},
    {16, "1600 ms"}, {17, "1700 ms"}, {18, "1800 ms"}, {19, "1900 ms"}, {20, "2000 ms"},
    {21, "2100 ms"}, {22, "2200 ms"}, {23, "2300 ms"}, {24, "2400 ms"}, {25, "2500 ms"},
    {26, "2600 ms"}, {27, "2700 ms"}, {28, "2800 ms"}, {29, "2900 ms"}, {30, "3000 ms"},
    {31, "3100 ms"}};

constexpr Field kConfigurationFields[] = {
    {.name = "fault_queue",
     .shift = 3,
     .width = 2,
     .writable = true,
     .values = kFaults,
     .description = "OS_F_QUE: consecutive faults before OS changes",
     .refusal = ILLEGAL_FAULT_TOLERANCE_COUNT},
    {.name = "os_polarity",
     .shift = 2,
     .width = 1,
     .writable = true,
     .values = kPolarities,
     .description = "OS_POL: OS output polarity"},
    {.name = "os_mode",
     .shift = 1,
     .width = 1,
     .writable = true,
     .values = kModes,
     .description = "OS_COMP_INT: comparator or interrupt mode"},
    {.name = "shutdown",
     .shift = 0,
     .width = 1,
     .writable = true,
     .values = kShutdownValues,
     .description = "SHUTDOWN: conversions stopped, the registers stay readable"},
};

constexpr Field kTIdleFields[] = {
    {.name = "period",
     .shift = 0,
     .width = 5,
     .writable = true,
     .values = kPeriods,
     .description = "The sampling period, in steps of 100 ms"},
};

constexpr Register kRegisters[] = {
    temperatureRegister("temperature", kTemperature, false, "The temperature (11 bits, 0.125 °C)"),
    {"configuration", kConfiguration, 1, true, Encoding::Fields, kConfigurationFields,
     "Configuration (volatile)"},
    temperatureRegister("t_hyst", kTHyst, true, "T_HYST: where the OS output releases (0.5 °C)"),
    temperatureRegister("t_os", kTOs, true, "T_OS: where the OS output trips (0.5 °C)"),
    {"t_idle", kTIdle, 1, true, Encoding::Fields, kTIdleFields,
     "T_IDLE: the sampling period (volatile)"},
};

std::uint8_t faultCode(std::uint8_t faults) {
    for (std::uint8_t code = 0; code < 4; ++code)
        if (kFaultCounts[code] == faults) return code;
    raise(ILLEGAL_FAULT_TOLERANCE_COUNT);
}

// The register rounded to the half degree the chip keeps (it would drop the rest).
std::uint16_t roundedLimit(std::uint16_t raw) noexcept {
    return static_cast<std::uint16_t>((raw + 0x40) & kLimitBits);
}

}  // namespace

Pct2075Configuration Pct2075Configuration::fromByte(std::uint8_t value) noexcept {
    return {.faultQueue = kFaultCounts[(value >> kFaultShift) & 3],
            .polarityHigh = (value & kPolarity) != 0,
            .interruptMode = (value & kInterrupt) != 0,
            .shutdown = (value & kShutdown) != 0};
}

std::uint8_t Pct2075Configuration::toByte() const {
    return static_cast<std::uint8_t>(faultCode(faultQueue) << kFaultShift |
                                     (polarityHigh ? kPolarity : 0) |
                                     (interruptMode ? kInterrupt : 0) | (shutdown ? kShutdown : 0));
}

std::span<const AddressRange> Pct2075::addressRanges() noexcept {
    return kAddressRanges;
}

Pct2075::Pct2075(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, addressRanges(), "Pct2075") {}

Pct2075::Pct2075(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, addressRanges(), "Pct2075") {}

Pct2075::~Pct2075() = default;
Pct2075::Pct2075(Pct2075&&) noexcept = default;
Pct2075& Pct2075::operator=(Pct2075&&) noexcept = default;

double Pct2075::celsiusFromTemperature(std::uint16_t raw) noexcept {
    return (static_cast<std::int16_t>(raw) >> 5) * 0.125;
}

double Pct2075::celsiusFromLimit(std::uint16_t raw) noexcept {
    return (static_cast<std::int16_t>(raw) >> 7) * 0.5;
}

std::uint16_t Pct2075::limitFromCelsius(double celsius) {
    return trap("Pct2075: limitFromCelsius",
                [&] { return roundedLimit(registerFromCelsius(celsius)); });
}

std::uint16_t Pct2075::temperatureRegister() {
    return trap("Pct2075: temperature", [&] { return readWord(bus(), address(), kTemperature); });
}

double Pct2075::temperature() {
    return celsiusFromTemperature(temperatureRegister());
}

std::uint8_t Pct2075::configurationByte() {
    return trap("Pct2075: configuration",
                [&] { return readByte(bus(), address(), kConfiguration); });
}

Pct2075Configuration Pct2075::configuration() {
    return Pct2075Configuration::fromByte(configurationByte());
}

void Pct2075::configuration(std::uint8_t value) {
    trap("Pct2075: configuration", [&] { writeByte(bus(), address(), kConfiguration, value); });
}

void Pct2075::configuration(const Pct2075Configuration& value) {
    trap("Pct2075: configuration", [&] { configuration(value.toByte()); });
}

void Pct2075::shutdown(bool on) {
    trap("Pct2075: shutdown", [&] {
        const std::uint8_t c = configurationByte();
        configuration(static_cast<std::uint8_t>(on ? c | kShutdown : c & ~kShutdown));
    });
}

double Pct2075::tOs() {
    return celsiusFromLimit(tOsRegister());
}

void Pct2075::tOs(double celsius) {
    trap("Pct2075: tOs", [&] { tOsRegister(limitFromCelsius(celsius)); });
}

double Pct2075::tHyst() {
    return celsiusFromLimit(tHystRegister());
}

void Pct2075::tHyst(double celsius) {
    trap("Pct2075: tHyst", [&] { tHystRegister(limitFromCelsius(celsius)); });
}

std::uint16_t Pct2075::tOsRegister() {
    return trap("Pct2075: tOs", [&] { return readWord(bus(), address(), kTOs); });
}

void Pct2075::tOsRegister(std::uint16_t raw) {
    trap("Pct2075: tOs", [&] { writeWord(bus(), address(), kTOs, raw); });
}

std::uint16_t Pct2075::tHystRegister() {
    return trap("Pct2075: tHyst", [&] { return readWord(bus(), address(), kTHyst); });
}

void Pct2075::tHystRegister(std::uint16_t raw) {
    trap("Pct2075: tHyst", [&] { writeWord(bus(), address(), kTHyst, raw); });
}

std::uint8_t Pct2075::tIdleRegister() {
    return trap("Pct2075: tIdle", [&] { return readByte(bus(), address(), kTIdle); });
}

void Pct2075::tIdleRegister(std::uint8_t raw) {
    trap("Pct2075: tIdle", [&] { writeByte(bus(), address(), kTIdle, raw); });
}

std::chrono::milliseconds Pct2075::samplingPeriod() {
    return kTIdleStep * (tIdleRegister() & kTIdleBits);
}

void Pct2075::samplingPeriod(std::chrono::milliseconds period) {
    trap("Pct2075: samplingPeriod", [&] {
        if (period.count() % kTIdleStep.count() != 0 || period < kTIdleStep ||
            period > kTIdleStep * 31)
            raise(CHIP_VALUE_OUT_OF_RANGE,
                  "The PCT2075 samples every 100 to 3100 ms in steps of 100 ms, not every " +
                      std::to_string(period.count()) + " ms");
        tIdleRegister(static_cast<std::uint8_t>(period / kTIdleStep));
    });
}

std::span<const Register> Pct2075::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

constexpr Measurement kMeasurements[] = {temperatureMeasurement(0.125)};

// T_OS and T_HYST hold half degrees.
constexpr Limit kLimits[] = {
    temperatureLimit("t_os", "T_OS"),
    temperatureLimit("t_hyst", "T_HYST"),
};

// Every reading reads the registers as they are: the chip converts on its own, and a read
// changes nothing (in interrupt mode it releases the OS output, as any read of the chip does).
class Pct2075Device final : public ChipDevice {
  public:
    Pct2075Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Pct2075::type()), chip_(bus, address) {}

    std::uint32_t readRegister(const Register& reg) override {
        if (reg.command == kTIdle) return chip_.tIdleRegister();
        return lm75::readRegister(chip_, reg.command);
    }

    void writeRegister(const Register& reg, std::uint32_t raw) override {
        switch (reg.command) {
            case kTHyst:
                chip_.tHystRegister(roundedLimit(static_cast<std::uint16_t>(raw)));
                break;
            case kTOs:
                chip_.tOsRegister(roundedLimit(static_cast<std::uint16_t>(raw)));
                break;
            case kTIdle:
                chip_.tIdleRegister(static_cast<std::uint8_t>(raw));
                break;
            default:
                chip_.configuration(static_cast<std::uint8_t>(raw));
        }
    }

  private:
    Pct2075 chip_;
};

}  // namespace

// No identifying read: the registers are an LM75's (a DS1775 answers the same pointers with
// the same formats), and T_IDLE, the one register the others lack, holds what was last written
// to it; reading it would also move an LM75's pointer onto a register it does not have.
const ChipType& Pct2075::type() noexcept {
    static const ChipType type{
        .name = "pct2075",
        .title = "PCT2075 thermometer and thermal watchdog",
        .firstAddress = 0x28,
        .lastAddress = 0x77,
        .defaultAddress = 0x37,  // every pin floating, as breakout boards leave them
        .addressRanges = kAddressRanges,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .limits = kLimits,
        .conversionTime = kTIdleStep,
        .open = makeDevice<Pct2075Device>,
    };
    return type;
}

}  // namespace kalo::chips

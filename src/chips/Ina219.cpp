#include "kalo/chips/Ina219.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>

#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

// The register pointer, written as the first byte after the write address.
constexpr std::uint8_t kConfiguration = 0x00;
constexpr std::uint8_t kShuntVoltage = 0x01;
constexpr std::uint8_t kBusVoltage = 0x02;
constexpr std::uint8_t kPower = 0x03;
constexpr std::uint8_t kCurrent = 0x04;
constexpr std::uint8_t kCalibration = 0x05;

constexpr std::uint16_t kReset = 0x8000;
constexpr std::uint16_t kConversionReady = 0x0002, kOverflow = 0x0001;
constexpr int kBusShift = 3;

constexpr double kShuntStep = 10e-6;  // volts a count of the shunt register
constexpr double kBusStep = 0.004;    // volts a count of BD
// The chip's fixed scaling: Current_LSB x cal x R = 0.04096, and a power step of 20 current steps.
constexpr double kCalibrationScale = 0.04096;
constexpr double kPowerSteps = 20;
constexpr std::uint16_t kLargestCalibration = 0xFFFE;  // bit 0 reads 0

constexpr FieldValue kResetValues[] = {{0, "running"}, {1, "reset"}};
constexpr FieldValue kBusRanges[] = {{0, "16 V"}, {1, "32 V"}};
constexpr FieldValue kShuntRanges[] = {
    {0, "±40 mV"}, {1, "±80 mV"}, {2, "±160 mV"}, {3, "±320 mV"}};
// BADC and SADC: bit 3 clear gives a resolution (bit 2 does not count), set gives 12 bits
// averaged over 2^n samples (1000 is one sample of 12 bits).
constexpr FieldValue kAdcSettings[] = {
    {0, "9 bits"},         {1, "10 bits"},        {2, "11 bits"},        {3, "12 bits"},
    {4, "9 bits (0100)"},  {5, "10 bits (0101)"}, {6, "11 bits (0110)"}, {7, "12 bits (0111)"},
    {8, "12 bits (1000)"}, {9, "2 samples"},      {10, "4 samples"},     {11, "8 samples"},
    {12, "16 samples"},    {13, "32 samples"},    {14, "64 samples"},    {15, "128 samples"},
};
constexpr FieldValue kModes[] = {
    {0, "power-down"},     {1, "shunt triggered"},
    {2, "bus triggered"},  {3, "shunt and bus triggered"},
    {4, "ADC off"},        {5, "shunt continuous"},
    {6, "bus continuous"}, {7, "shunt and bus continuous"},
};
// Conversion time of one ADC at each BADC/SADC code, in microseconds.
constexpr std::uint32_t kAdcMicroseconds[] = {84,  148,  276,  532,  84,   148,   276,   532,
                                              532, 1060, 2130, 4260, 8510, 17020, 34050, 68100};

constexpr FieldValue kReady[] = {{0, "not ready"}, {1, "ready"}};
constexpr FieldValue kOverflowed[] = {{0, "in range"}, {1, "overflow"}};

constexpr Field kConfigurationFields[] = {
    {.name = "reset",
     .shift = 15,
     .width = 1,
     .writable = true,
     .values = kResetValues,
     .description = "RST: written 1, every register returns to its power-up value"},
    {.name = "bus_range",
     .shift = 13,
     .width = 1,
     .writable = true,
     .values = kBusRanges,
     .description = "BRNG: the bus voltage's full scale"},
    {.name = "shunt_range",
     .shift = 11,
     .width = 2,
     .writable = true,
     .values = kShuntRanges,
     .description = "PG: the shunt voltage's full scale (the amplifier's gain)",
     .refusal = ILLEGAL_GAIN},
    {.name = "bus_adc",
     .shift = 7,
     .width = 4,
     .writable = true,
     .values = kAdcSettings,
     .description = "BADC: the bus voltage's resolution or averaging"},
    {.name = "shunt_adc",
     .shift = 3,
     .width = 4,
     .writable = true,
     .values = kAdcSettings,
     .description = "SADC: the shunt voltage's resolution or averaging"},
    {.name = "mode",
     .shift = 0,
     .width = 3,
     .writable = true,
     .values = kModes,
     .description = "MODE: what is converted, once when written or continuously"},
};

constexpr Field kBusFields[] = {
    {.name = "bd",
     .shift = 3,
     .width = 13,
     .writable = false,
     .values = {},
     .description = "BD: the bus voltage in steps of 4 mV"},
    {.name = "conversion_ready",
     .shift = 1,
     .width = 1,
     .writable = false,
     .values = kReady,
     .description = "CNVR: a conversion has finished (cleared by reading the power)"},
    {.name = "overflow",
     .shift = 0,
     .width = 1,
     .writable = false,
     .values = kOverflowed,
     .description = "OVF: the current or the power came out beyond its register"},
};

constexpr Register kRegisters[] = {
    {"configuration", kConfiguration, 2, true, Encoding::Fields, kConfigurationFields,
     "Configuration"},
    {"shunt_voltage",
     kShuntVoltage,
     2,
     false,
     Encoding::SignedCode,
     {},
     "The shunt voltage in steps of 10 µV, two's complement"},
    {"bus_voltage", kBusVoltage, 2, false, Encoding::Fields, kBusFields,
     "The bus voltage and the conversion's flags"},
    {"power",
     kPower,
     2,
     false,
     Encoding::Byte,
     {},
     "The power in steps of 20 current steps (0 until calibrated)"},
    {"current",
     kCurrent,
     2,
     false,
     Encoding::SignedCode,
     {},
     "The current in steps the calibration sets (0 until calibrated)"},
    {"calibration",
     kCalibration,
     2,
     true,
     Encoding::Byte,
     {},
     "Calibration: what the current and the power are computed with (bit 0 reads 0)"},
};

void checkShunt(double ohms) {
    if (std::isnan(ohms)) raise(RUNTIME_NOT_A_NUMBER, "The shunt resistance is not a number");
    if (!(ohms >= kIna219LowestShunt && ohms <= kIna219HighestShunt)) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%g", ohms);
        raise(CHIP_VALUE_OUT_OF_RANGE,
              std::string("A shunt of ") + shown + " Ω is outside 0.001 to 10 Ω");
    }
}

}  // namespace

Ina219Configuration Ina219Configuration::fromWord(std::uint16_t value) noexcept {
    Ina219Configuration c;
    c.busRange32V = kConfigurationFields[1].of(value) != 0;
    c.shuntGain = static_cast<std::uint8_t>(kConfigurationFields[2].of(value));
    c.busAdc = static_cast<std::uint8_t>(kConfigurationFields[3].of(value));
    c.shuntAdc = static_cast<std::uint8_t>(kConfigurationFields[4].of(value));
    c.mode = static_cast<std::uint8_t>(kConfigurationFields[5].of(value));
    return c;
}

std::uint16_t Ina219Configuration::toWord() const noexcept {
    std::uint32_t w = kConfigurationFields[1].with(0, busRange32V ? 1 : 0);
    w = kConfigurationFields[2].with(w, shuntGain);
    w = kConfigurationFields[3].with(w, busAdc);
    w = kConfigurationFields[4].with(w, shuntAdc);
    w = kConfigurationFields[5].with(w, mode);
    return static_cast<std::uint16_t>(w);
}

double ina219ShuntVolts(std::int16_t shuntRegister) noexcept {
    return shuntRegister * kShuntStep;
}

double ina219BusVolts(std::uint16_t busRegister) noexcept {
    return (busRegister >> kBusShift) * kBusStep;
}

bool ina219ConversionReady(std::uint16_t busRegister) noexcept {
    return (busRegister & kConversionReady) != 0;
}

bool ina219Overflow(std::uint16_t busRegister) noexcept {
    return (busRegister & kOverflow) != 0;
}

double ina219ShuntFullScale(std::uint8_t shuntGain) noexcept {
    return 0.04 * (1 << (shuntGain & 3));
}

double ina219CurrentLsb(std::uint16_t calibration, double shuntOhms) noexcept {
    // The chip ignores bit 0, so the step is that of the value it keeps.
    const std::uint16_t kept = calibration & 0xFFFE;
    if (kept == 0 || !(shuntOhms > 0)) return 0;
    return kCalibrationScale / (kept * shuntOhms);
}

std::uint16_t ina219CalibrationFor(double maxAmperes, double shuntOhms) {
    return trap("ina219CalibrationFor", [&] {
        if (std::isnan(maxAmperes)) raise(RUNTIME_NOT_A_NUMBER, "The current is not a number");
        checkShunt(shuntOhms);
        const double currentLsb = maxAmperes / 32768.0;
        const double exact = currentLsb > 0 ? kCalibrationScale / (currentLsb * shuntOhms) : 0;
        if (!(exact >= 2 && exact < kLargestCalibration + 2.0)) {
            char shown[64];
            std::snprintf(shown, sizeof shown, "%g A through %g Ω", maxAmperes, shuntOhms);
            raise(CHIP_VALUE_OUT_OF_RANGE,
                  std::string("No calibration of the INA219 measures up to ") + shown);
        }
        // Truncated as the data sheet does, after a margin for the rounding of the division: a
        // calibration that is 4096 exactly on paper comes out as 4095.9999... on x87 (i686).
        return static_cast<std::uint16_t>(static_cast<std::uint32_t>(exact + 1e-6) & 0xFFFE);
    });
}

std::uint16_t ina219FullScaleCalibration(std::uint8_t shuntGain) noexcept {
    const double exact = kCalibrationScale * 32768.0 / ina219ShuntFullScale(shuntGain);
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(exact) & 0xFFFE);
}

Ina219Values ina219Values(const Ina219Registers& r, double shuntOhms) noexcept {
    Ina219Values v;
    v.shuntVolts = ina219ShuntVolts(r.shuntVoltage);
    v.busVolts = ina219BusVolts(r.busVoltage);
    const double currentLsb = ina219CurrentLsb(r.calibration, shuntOhms);
    v.fromChip = currentLsb > 0;
    if (v.fromChip) {
        v.amperes = r.current * currentLsb;
        v.watts = r.power * kPowerSteps * currentLsb;
    } else if (shuntOhms > 0) {
        // Uncalibrated, the chip computes nothing: the same from its two voltages.
        v.amperes = v.shuntVolts / shuntOhms;
        v.watts = std::abs(v.amperes) * v.busVolts;
    }
    return v;
}

std::chrono::microseconds ina219CycleTime(const Ina219Configuration& c) noexcept {
    const bool shunt = (c.mode & 1) != 0, bus = (c.mode & 2) != 0;
    std::uint32_t us = 0;
    if (shunt) us += kAdcMicroseconds[c.shuntAdc & 15];
    if (bus) us += kAdcMicroseconds[c.busAdc & 15];
    return std::chrono::microseconds(us);
}

Ina219::Ina219(kalo::I2cBus& bus, std::uint8_t address, double shuntOhms)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ina219"), shuntOhms_(shuntOhms) {
    trap("Ina219", [&] { checkShunt(shuntOhms); });
}

Ina219::Ina219(ChipBus& bus, std::uint8_t address, double shuntOhms)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ina219"), shuntOhms_(shuntOhms) {
    trap("Ina219", [&] { checkShunt(shuntOhms); });
}

Ina219::~Ina219() = default;
Ina219::Ina219(Ina219&&) noexcept = default;
Ina219& Ina219::operator=(Ina219&&) noexcept = default;

void Ina219::shuntResistance(double ohms) {
    trap("Ina219: shuntResistance", [&] { checkShunt(ohms); });
    shuntOhms_ = ohms;
}

std::uint16_t Ina219::configurationWord() {
    return trap("Ina219: configuration",
                [&] { return readWord(bus(), address(), kConfiguration); });
}

Ina219Configuration Ina219::configuration() {
    return Ina219Configuration::fromWord(configurationWord());
}

void Ina219::configuration(std::uint16_t value) {
    trap("Ina219: configuration", [&] { writeWord(bus(), address(), kConfiguration, value); });
}

void Ina219::configuration(const Ina219Configuration& value) {
    trap("Ina219: configuration", [&] {
        checkFieldValue(kConfigurationFields[2], value.shuntGain);  // before any bus traffic
        checkFieldValue(kConfigurationFields[3], value.busAdc);
        checkFieldValue(kConfigurationFields[4], value.shuntAdc);
        checkFieldValue(kConfigurationFields[5], value.mode);
        configuration(value.toWord());
    });
}

void Ina219::reset() {
    trap("Ina219: reset", [&] {
        writeWord(bus(), address(), kConfiguration, kReset | kIna219PowerUpConfiguration);
    });
}

std::int16_t Ina219::shuntVoltageRegister() {
    return trap("Ina219: shunt voltage", [&] {
        return static_cast<std::int16_t>(readWord(bus(), address(), kShuntVoltage));
    });
}

std::uint16_t Ina219::busVoltageRegister() {
    return trap("Ina219: bus voltage", [&] { return readWord(bus(), address(), kBusVoltage); });
}

std::uint16_t Ina219::powerRegister() {
    return trap("Ina219: power", [&] { return readWord(bus(), address(), kPower); });
}

std::int16_t Ina219::currentRegister() {
    return trap("Ina219: current",
                [&] { return static_cast<std::int16_t>(readWord(bus(), address(), kCurrent)); });
}

std::uint16_t Ina219::calibrationRegister() {
    return trap("Ina219: calibration", [&] { return readWord(bus(), address(), kCalibration); });
}

void Ina219::calibration(std::uint16_t value) {
    trap("Ina219: calibration", [&] { writeWord(bus(), address(), kCalibration, value); });
}

std::uint16_t Ina219::calibrate(double maxAmperes) {
    return trap("Ina219: calibrate", [&] {
        const std::uint16_t value = ina219CalibrationFor(maxAmperes, shuntOhms_);
        calibration(value);
        return value;
    });
}

Ina219Registers Ina219::read() {
    Ina219Registers r;
    r.configuration = configurationWord();
    r.shuntVoltage = shuntVoltageRegister();
    r.busVoltage = busVoltageRegister();
    r.power = powerRegister();
    r.current = currentRegister();
    r.calibration = calibrationRegister();
    return r;
}

double Ina219::shuntVolts() {
    return ina219ShuntVolts(shuntVoltageRegister());
}

double Ina219::busVolts() {
    return ina219BusVolts(busVoltageRegister());
}

double Ina219::amperes() {
    return ina219Values(read(), shuntOhms_).amperes;
}

double Ina219::watts() {
    return ina219Values(read(), shuntOhms_).watts;
}

bool Ina219::convert() {
    return trap("Ina219: convert", [&] {
        const std::uint16_t word = configurationWord();
        const auto configuration = Ina219Configuration::fromWord(word);
        const auto cycle = ina219CycleTime(configuration);
        if (cycle.count() == 0) return false;
        if (configuration.mode < 4)
            this->configuration(word);  // a triggered mode written again converts once
        else
            powerRegister();  // clears CNVR: the next one is a fresh conversion's
        // A few cycles, for the oscillator's spread and a slow bus.
        const auto limit =
            std::chrono::steady_clock::now() + 3 * cycle + std::chrono::milliseconds(20);
        std::this_thread::sleep_for(cycle);
        while (true) {
            if (ina219ConversionReady(busVoltageRegister())) return true;
            if (std::chrono::steady_clock::now() >= limit) return false;
            std::this_thread::sleep_for(
                std::max<std::chrono::microseconds>(cycle / 4, std::chrono::microseconds(500)));
        }
    });
}

std::span<const Register> Ina219::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

constexpr Setting kSettings[] = {
    {"shunt_resistance", "R shunt", "The shunt resistor the current flows through", kOhms,
     kIna219LowestShunt, kIna219HighestShunt, kIna219DefaultShunt},
};

// Ranges for the smallest shunt taken: ±320 mV over 1 mΩ, at up to 32 V.
constexpr double kMostAmperes = 0.32 / kIna219LowestShunt;
constexpr Measurement kMeasurements[] = {
    {"shunt_voltage", "Shunt", "voltage", kVolts, -0.32, 0.32, kShuntStep, "shunt_voltage"},
    {"bus_voltage", "Bus", "voltage", kVolts, 0, 8191 * kBusStep, kBusStep, "bus_voltage"},
    {"current", "Current", "current", kAmperes, -kMostAmperes, kMostAmperes, 0, "current"},
    {"power", "Power", "power", kWatts, 0, kMostAmperes * 8191 * kBusStep, 0, "power"},
};

constexpr Command kCommands[] = {
    {"calibrate", "Calibrate",
     "Write the calibration that spans the shunt range set (PG), so that the chip computes "
     "current and power",
     "calibration written"},
    {"reset", "Reset", "Return every register to its power-up value (the calibration to 0)",
     "chip reset"},
};

void putValues(Reading& into, const Ina219Registers& r, double ohms,
               const std::function<bool(std::string_view)>& wanted) {
    const Ina219Values v = ina219Values(r, ohms);
    if (wanted("shunt_voltage")) into.values.push_back({"shunt_voltage", v.shuntVolts, kVolts});
    if (wanted("bus_voltage")) into.values.push_back({"bus_voltage", v.busVolts, kVolts});
    if (wanted("current")) into.values.push_back({"current", v.amperes, kAmperes});
    if (wanted("power")) into.values.push_back({"power", v.watts, kWatts});
    if (!v.fromChip && (wanted("current") || wanted("power")))
        into.note = "not calibrated: current and power from the shunt voltage";
    else if (v.fromChip && ina219Overflow(r.busVoltage))
        into.note = "OVF: the chip's current or power went beyond its register";
}

class Ina219Device final : public ChipDevice {
  public:
    Ina219Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Ina219::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions& options) override {
        const double ohms = settingValue(kSettings[0], options.settings);
        if (options.conversion == Conversion::First) chip_.convert();
        auto wanted = [&](std::string_view name) { return detail::wanted(options, name); };
        // Current and power need the calibration to be read, and the voltages where it is 0.
        const bool all = options.values.empty();
        const bool computed = wanted("current") || wanted("power");
        Ina219Registers r;
        if (all) {
            r.configuration = chip_.configurationWord();
            into.registers.push_back({"configuration", r.configuration});
        }
        if (all || computed) {
            r.calibration = chip_.calibrationRegister();
            into.registers.push_back({"calibration", r.calibration});
        }
        const bool uncalibrated = computed && (r.calibration & 0xFFFE) == 0;
        if (wanted("shunt_voltage") || uncalibrated) {
            r.shuntVoltage = chip_.shuntVoltageRegister();
            into.registers.push_back({"shunt_voltage", static_cast<std::uint16_t>(r.shuntVoltage)});
        }
        // The bus voltage before the power, whose read clears CNVR.
        if (wanted("bus_voltage") || (wanted("power") && uncalibrated)) {
            r.busVoltage = chip_.busVoltageRegister();
            into.registers.push_back({"bus_voltage", r.busVoltage});
        }
        if (all || (wanted("power") && !uncalibrated)) {
            r.power = chip_.powerRegister();
            into.registers.push_back({"power", r.power});
        }
        if (all || (wanted("current") && !uncalibrated)) {
            r.current = chip_.currentRegister();
            into.registers.push_back({"current", static_cast<std::uint16_t>(r.current)});
        }
        putValues(into, r, ohms, wanted);
    }

    std::uint32_t readRegister(const Register& reg) override {
        switch (reg.command) {
            case kShuntVoltage:
                return static_cast<std::uint16_t>(chip_.shuntVoltageRegister());
            case kBusVoltage:
                return chip_.busVoltageRegister();
            case kPower:
                return chip_.powerRegister();
            case kCurrent:
                return static_cast<std::uint16_t>(chip_.currentRegister());
            case kCalibration:
                return chip_.calibrationRegister();
            default:
                return chip_.configurationWord();
        }
    }

    void writeRegister(const Register& reg, std::uint32_t raw) override {
        if (reg.command == kCalibration)
            chip_.calibration(static_cast<std::uint16_t>(raw));
        else
            chip_.configuration(static_cast<std::uint16_t>(raw));
    }

    void run(const Command& command) override {
        if (command.name == "reset") {
            chip_.reset();
            return;
        }
        // The full scale's calibration is the same whatever the shunt: no setting is needed.
        chip_.calibration(ina219FullScaleCalibration(chip_.configuration().shuntGain));
    }

  private:
    Ina219 chip_;
};

// Current and power for another shunt, from the registers a reading holds.
void deriveForShunt(Reading& reading, const SettingValues& settings) {
    const double ohms = settingValue(kSettings[0], settings);
    Ina219Registers r;
    auto take = [&](std::string_view name, auto& into) {
        if (auto raw = reading.registerValue(name))
            into = static_cast<std::remove_reference_t<decltype(into)>>(
                static_cast<std::uint16_t>(*raw));
    };
    take("shunt_voltage", r.shuntVoltage);
    take("bus_voltage", r.busVoltage);
    take("power", r.power);
    take("current", r.current);
    take("calibration", r.calibration);
    const Ina219Values v = ina219Values(r, ohms);
    for (auto& value : reading.values) {
        if (value.quantity == "current") value.value = v.amperes;
        if (value.quantity == "power") value.value = v.watts;
    }
}

}  // namespace

const ChipType& Ina219::type() noexcept {
    static const ChipType type{
        .name = "ina219",
        .title = "INA219 current and power monitor",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x40,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .commands = kCommands,
        .settings = kSettings,
        .conversionTime = std::chrono::microseconds(2 * kAdcMicroseconds[15]),
        .open = makeDevice<Ina219Device>,
        .derive = deriveForShunt,
    };
    return type;
}

}  // namespace kalo::chips

#include "kalo/chips/Ads1115.h"

#include <algorithm>
#include <string>
#include <thread>

#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

// The register pointer: two bits.
constexpr std::uint8_t kConversion = 0x00;
constexpr std::uint8_t kConfiguration = 0x01;
constexpr std::uint8_t kLowThreshold = 0x02;
constexpr std::uint8_t kHighThreshold = 0x03;

constexpr std::uint16_t kStart = 0x8000;  // OS
constexpr std::uint16_t kSingleShot = 0x0100;

constexpr unsigned kRates[] = {8, 16, 32, 64, 128, 250, 475, 860};
constexpr double kFullScales[] = {6.144, 4.096, 2.048, 1.024, 0.512, 0.256, 0.256, 0.256};

constexpr FieldValue kStates[] = {{0, "converting"}, {1, "idle"}};
constexpr FieldValue kInputs[] = {
    {0, "AIN0-AIN1"}, {1, "AIN0-AIN3"}, {2, "AIN1-AIN3"}, {3, "AIN2-AIN3"},
    {4, "AIN0"},      {5, "AIN1"},      {6, "AIN2"},      {7, "AIN3"},
};
constexpr FieldValue kRanges[] = {
    {0, "±6.144 V"}, {1, "±4.096 V"}, {2, "±2.048 V"}, {3, "±1.024 V"},
    {4, "±0.512 V"}, {5, "±0.256 V"}, {6, "±0.256 V"}, {7, "±0.256 V"},
};
constexpr FieldValue kModes[] = {{0, "continuous"}, {1, "single-shot"}};
constexpr FieldValue kRateNames[] = {
    {0, "8 SPS"},   {1, "16 SPS"},  {2, "32 SPS"},  {3, "64 SPS"},
    {4, "128 SPS"}, {5, "250 SPS"}, {6, "475 SPS"}, {7, "860 SPS"},
};
constexpr FieldValue kComparatorModes[] = {{0, "traditional"}, {1, "window"}};
constexpr FieldValue kPolarities[] = {{0, "active low"}, {1, "active high"}};
constexpr FieldValue kLatching[] = {{0, "non-latching"}, {1, "latching"}};
constexpr FieldValue kQueues[] = {
    {0, "1 conversion"}, {1, "2 conversions"}, {2, "4 conversions"}, {3, "disabled"}};

constexpr Field kConfigurationFields[] = {
    // Read-only here: a conversion is a command's (convert, convert_ain0...), so that writing a
    // field never starts one.
    {.name = "os",
     .shift = 15,
     .width = 1,
     .writable = false,
     .values = kStates,
     .description = "OS: reads 0 while a conversion is under way"},
    {.name = "mux",
     .shift = 12,
     .width = 3,
     .writable = true,
     .values = kInputs,
     .description = "MUX: the input converted, two pins or one to GND"},
    {.name = "pga",
     .shift = 9,
     .width = 3,
     .writable = true,
     .values = kRanges,
     .description = "PGA: the full-scale range",
     .refusal = ILLEGAL_GAIN},
    {.name = "mode",
     .shift = 8,
     .width = 1,
     .writable = true,
     .values = kModes,
     .description = "MODE: continuous conversions, or single-shot and power-down"},
    {.name = "data_rate",
     .shift = 5,
     .width = 3,
     .writable = true,
     .values = kRateNames,
     .description = "DR: samples per second",
     .refusal = ILLEGAL_SAMPLE_RATE},
    {.name = "comp_mode",
     .shift = 4,
     .width = 1,
     .writable = true,
     .values = kComparatorModes,
     .description = "COMP_MODE: a threshold with hysteresis, or a window"},
    {.name = "comp_pol",
     .shift = 3,
     .width = 1,
     .writable = true,
     .values = kPolarities,
     .description = "COMP_POL: the ALERT/RDY pin's active level"},
    {.name = "comp_lat",
     .shift = 2,
     .width = 1,
     .writable = true,
     .values = kLatching,
     .description = "COMP_LAT: ALERT/RDY stays asserted until the conversion is read"},
    {.name = "comp_que",
     .shift = 0,
     .width = 2,
     .writable = true,
     .values = kQueues,
     .description = "COMP_QUE: results beyond a threshold before ALERT/RDY asserts, or off"},
};

constexpr Register kRegisters[] = {
    {"conversion",
     kConversion,
     2,
     false,
     Encoding::SignedCode,
     {},
     "The last conversion's code, two's complement"},
    {"config", kConfiguration, 2, true, Encoding::Fields, kConfigurationFields,
     "Configuration (OS is written 0: a conversion is started by a command)"},
    {"lo_thresh",
     kLowThreshold,
     2,
     true,
     Encoding::SignedCode,
     {},
     "Lo_thresh: the comparator's low threshold, as a code"},
    {"hi_thresh",
     kHighThreshold,
     2,
     true,
     Encoding::SignedCode,
     {},
     "Hi_thresh: the comparator's high threshold, as a code"},
};

const Field& field(std::size_t index) {
    return kConfigurationFields[index];
}

}  // namespace

Ads1115Configuration Ads1115Configuration::fromWord(std::uint16_t value) noexcept {
    Ads1115Configuration c;
    c.idle = field(0).of(value) != 0;
    c.input = static_cast<std::uint8_t>(field(1).of(value));
    c.range = static_cast<std::uint8_t>(field(2).of(value));
    c.singleShot = field(3).of(value) != 0;
    c.dataRate = static_cast<std::uint8_t>(field(4).of(value));
    c.window = field(5).of(value) != 0;
    c.activeHigh = field(6).of(value) != 0;
    c.latching = field(7).of(value) != 0;
    c.queue = static_cast<std::uint8_t>(field(8).of(value));
    return c;
}

std::uint16_t Ads1115Configuration::toWord() const noexcept {
    std::uint32_t w = field(0).with(0, idle ? 1 : 0);
    w = field(1).with(w, input);
    w = field(2).with(w, range);
    w = field(3).with(w, singleShot ? 1 : 0);
    w = field(4).with(w, dataRate);
    w = field(5).with(w, window ? 1 : 0);
    w = field(6).with(w, activeHigh ? 1 : 0);
    w = field(7).with(w, latching ? 1 : 0);
    w = field(8).with(w, queue);
    return static_cast<std::uint16_t>(w);
}

double ads1115FullScale(std::uint8_t range) noexcept {
    return kFullScales[range & 7];
}

double ads1115Volts(std::int16_t code, std::uint8_t range) noexcept {
    return code * ads1115FullScale(range) / 32768.0;
}

unsigned ads1115SamplesPerSecond(std::uint8_t dataRate) noexcept {
    return kRates[dataRate & 7];
}

std::chrono::microseconds ads1115ConversionTime(std::uint8_t dataRate) noexcept {
    return std::chrono::microseconds((1000000 + kRates[dataRate & 7] - 1) / kRates[dataRate & 7]);
}

std::uint8_t ads1115SingleEnded(std::uint8_t input) noexcept {
    return static_cast<std::uint8_t>(4 + (input & 3));
}

double Ads1115Reading::volts() const noexcept {
    return ads1115Volts(code, Ads1115Configuration::fromWord(configuration).range);
}

Ads1115::Ads1115(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ads1115") {}

Ads1115::Ads1115(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ads1115") {}

Ads1115::~Ads1115() = default;
Ads1115::Ads1115(Ads1115&&) noexcept = default;
Ads1115& Ads1115::operator=(Ads1115&&) noexcept = default;

std::int16_t Ads1115::conversionRegister() {
    return trap("Ads1115: conversion",
                [&] { return static_cast<std::int16_t>(readWord(bus(), address(), kConversion)); });
}

std::uint16_t Ads1115::configurationWord() {
    return trap("Ads1115: configuration",
                [&] { return readWord(bus(), address(), kConfiguration); });
}

Ads1115Configuration Ads1115::configuration() {
    return Ads1115Configuration::fromWord(configurationWord());
}

void Ads1115::configuration(std::uint16_t value) {
    trap("Ads1115: configuration", [&] { writeWord(bus(), address(), kConfiguration, value); });
}

void Ads1115::configuration(const Ads1115Configuration& value) {
    trap("Ads1115: configuration", [&] {
        // Checked before any bus traffic: toWord() would drop the bits beyond a field.
        if (value.input > 7) raise(CHIP_VALUE_OUT_OF_RANGE, "MUX takes 0 to 7");
        if (value.range > 7) raise(ILLEGAL_GAIN, "PGA takes 0 to 7");
        if (value.dataRate > 7) raise(ILLEGAL_SAMPLE_RATE, "DR takes 0 to 7");
        if (value.queue > 3) raise(CHIP_VALUE_OUT_OF_RANGE, "COMP_QUE takes 0 to 3");
        configuration(value.toWord());
    });
}

std::int16_t Ads1115::lowThreshold() {
    return trap("Ads1115: lowThreshold", [&] {
        return static_cast<std::int16_t>(readWord(bus(), address(), kLowThreshold));
    });
}

void Ads1115::lowThreshold(std::int16_t code) {
    trap("Ads1115: lowThreshold",
         [&] { writeWord(bus(), address(), kLowThreshold, static_cast<std::uint16_t>(code)); });
}

std::int16_t Ads1115::highThreshold() {
    return trap("Ads1115: highThreshold", [&] {
        return static_cast<std::int16_t>(readWord(bus(), address(), kHighThreshold));
    });
}

void Ads1115::highThreshold(std::int16_t code) {
    trap("Ads1115: highThreshold",
         [&] { writeWord(bus(), address(), kHighThreshold, static_cast<std::uint16_t>(code)); });
}

Ads1115Reading Ads1115::read() {
    Ads1115Reading r;
    r.code = conversionRegister();
    r.configuration = configurationWord();
    return r;
}

bool Ads1115::converting() {
    return (configurationWord() & kStart) == 0;
}

Ads1115Reading Ads1115::convertWith(std::uint16_t configuration) {
    return trap("Ads1115: convert", [&] {
        const std::uint16_t start = configuration | kStart | kSingleShot;
        this->configuration(start);
        // The data rate's period, then OS polled: the oscillator may be 10 % slow, and a few
        // periods more cover a slow bus.
        const auto period = ads1115ConversionTime(Ads1115Configuration::fromWord(start).dataRate);
        const auto limit =
            std::chrono::steady_clock::now() + 4 * period + std::chrono::milliseconds(20);
        std::this_thread::sleep_for(period + period / 10);
        while (true) {
            const std::uint16_t word = configurationWord();
            if ((word & kStart) != 0) return Ads1115Reading{conversionRegister(), word};
            if (std::chrono::steady_clock::now() >= limit)
                raise(CHIP_NO_RESULT, "The ADS1115 did not finish its conversion in time");
            std::this_thread::sleep_for(std::max(period / 8, std::chrono::microseconds(500)));
        }
    });
}

Ads1115Reading Ads1115::convert() {
    return convertWith(configurationWord());
}

Ads1115Reading Ads1115::convert(std::uint8_t input) {
    return trap("Ads1115: convert", [&] {
        if (input > 7) raise(CHIP_VALUE_OUT_OF_RANGE, "MUX takes 0 to 7");
        return convertWith(static_cast<std::uint16_t>(field(1).with(configurationWord(), input)));
    });
}

double Ads1115::singleEndedVolts(std::uint8_t input) {
    return trap("Ads1115: singleEndedVolts", [&] {
        if (input > 3) raise(CHIP_VALUE_OUT_OF_RANGE, "The inputs are AIN0 to AIN3");
        return convert(ads1115SingleEnded(input)).volts();
    });
}

std::span<const Register> Ads1115::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

// The input in the widest range; the pins themselves stay within the supply.
constexpr Measurement kMeasurements[] = {
    {"volts", "Input", "voltage", kVolts, -6.144, 6.144, 0, "conversion"},
    {"code", "Code", "", kNoUnit, -32768, 32767, 1, "conversion"},
};

constexpr Limit kLimits[] = {
    {"lo_thresh", "Lo_thresh", "code", "lo_thresh", 1},
    {"hi_thresh", "Hi_thresh", "code", "hi_thresh", 1},
};

constexpr Command kCommands[] = {
    {"convert", "Convert once", "One single-shot conversion of the configured input",
     "conversion done"},
    {"convert_ain0", "Convert AIN0", "One single-shot conversion of AIN0 to GND", "AIN0 converted"},
    {"convert_ain1", "Convert AIN1", "One single-shot conversion of AIN1 to GND", "AIN1 converted"},
    {"convert_ain2", "Convert AIN2", "One single-shot conversion of AIN2 to GND", "AIN2 converted"},
    {"convert_ain3", "Convert AIN3", "One single-shot conversion of AIN3 to GND", "AIN3 converted"},
};

class Ads1115Device final : public ChipDevice {
  public:
    Ads1115Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Ads1115::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions& options) override {
        Ads1115Reading r;
        if (options.conversion == Conversion::First)
            r = freshReading();
        else
            r = chip_.read();
        into.registers.push_back({"conversion", static_cast<std::uint16_t>(r.code)});
        into.registers.push_back({"config", r.configuration});
        std::int16_t low = 0, high = 0;
        if (wanted(options, "lo_thresh"))
            into.registers.push_back(
                {"lo_thresh", static_cast<std::uint16_t>(low = chip_.lowThreshold())});
        if (wanted(options, "hi_thresh"))
            into.registers.push_back(
                {"hi_thresh", static_cast<std::uint16_t>(high = chip_.highThreshold())});
        if (wanted(options, "volts")) into.values.push_back({"volts", r.volts(), kVolts});
        if (wanted(options, "code")) into.values.push_back({"code", static_cast<double>(r.code)});
        if (wanted(options, "lo_thresh"))
            into.values.push_back({"lo_thresh", static_cast<double>(low)});
        if (wanted(options, "hi_thresh"))
            into.values.push_back({"hi_thresh", static_cast<double>(high)});
    }

    std::uint32_t readRegister(const Register& reg) override {
        switch (reg.command) {
            case kConversion:
                return static_cast<std::uint16_t>(chip_.conversionRegister());
            case kLowThreshold:
                return static_cast<std::uint16_t>(chip_.lowThreshold());
            case kHighThreshold:
                return static_cast<std::uint16_t>(chip_.highThreshold());
            default:
                return chip_.configurationWord();
        }
    }

    void writeRegister(const Register& reg, std::uint32_t raw) override {
        switch (reg.command) {
            case kLowThreshold:
                chip_.lowThreshold(static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)));
                break;
            case kHighThreshold:
                chip_.highThreshold(static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)));
                break;
            default:
                // OS written 0: a change of the configuration starts no conversion.
                chip_.configuration(static_cast<std::uint16_t>(raw & ~kStart));
        }
    }

    void run(const Command& command) override {
        if (command.name == "convert") {
            chip_.convert();
            return;
        }
        const auto input = static_cast<std::uint8_t>(command.name.back() - '0');
        chip_.convert(ads1115SingleEnded(input));
    }

  private:
    // Single-shot: one conversion of the configured input. Continuous: the chip converts on its
    // own; two periods give a result of the present input, nothing written.
    Ads1115Reading freshReading() {
        const auto configuration = chip_.configuration();
        if (configuration.singleShot) return chip_.convert();
        std::this_thread::sleep_for(2 * ads1115ConversionTime(configuration.dataRate));
        return chip_.read();
    }

    Ads1115 chip_;
};

}  // namespace

const ChipType& Ads1115::type() noexcept {
    static const ChipType type{
        .name = "ads1115",
        .title = "ADS1115 16-bit four-input analog-to-digital converter",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x48,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .limits = kLimits,
        .commands = kCommands,
        .conversionTime = ads1115ConversionTime(0),
        .open = makeDevice<Ads1115Device>,
    };
    return type;
}

}  // namespace kalo::chips

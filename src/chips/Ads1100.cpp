#include "kalo/chips/Ads1100.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <thread>

#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

constexpr std::uint8_t kStartOrBusy = 0x80;
constexpr std::uint8_t kReservedBits = 0x60;  // always written 0
constexpr std::uint8_t kSingleConversion = 0x10;
constexpr int kRateShift = 2;

// Samples per second by the code of bits 3..2, and the codes of a full scale at that rate (the
// rate sets the resolution: 12 bits at 128 SPS ... 16 bits at 8 SPS).
constexpr std::uint8_t kRates[] = {128, 32, 16, 8};
// Indexed by the same code as kRates, so the two must stay in step: code 0 is 128 SPS with 2048 =
// 2^11 steps, code 3 is 8 SPS with 32768 = 2^15.
constexpr double kFullScale[] = {2048, 8192, 16384, 32768};

constexpr FieldValue kBusy[] = {{0, "idle"}, {1, "converting"}};
constexpr FieldValue kModes[] = {{0, "continuous"}, {1, "single"}};
constexpr FieldValue kRateNames[] = {{0, "128 SPS"}, {1, "32 SPS"}, {2, "16 SPS"}, {3, "8 SPS"}};
constexpr FieldValue kGains[] = {{0, "1"}, {1, "2"}, {2, "4"}, {3, "8"}};

// The order matters: samplesPerSecond() takes entry 2 and gain() entry 3 by position.
constexpr Field kConfigurationFields[] = {
    {.name = "busy",
     .shift = 7,
     .width = 1,
     .writable = true,
     .values = kBusy,
     .description = "ST/BSY: reads 1 while converting; written 1 in single mode it starts one"},
    {.name = "single_conversion",
     .shift = 4,
     .width = 1,
     .writable = true,
     .values = kModes,
     .description = "SC: continuous or single conversions"},
    {.name = "data_rate",
     .shift = 2,
     .width = 2,
     .writable = true,
     .values = kRateNames,
     .description = "DR: samples per second (and so the resolution)",
     .refusal = ILLEGAL_SAMPLE_RATE},
    {.name = "gain",
     .shift = 0,
     .width = 2,
     .writable = true,
     .values = kGains,
     .description = "PGA: the amplifier's gain",
     .refusal = ILLEGAL_GAIN},
};

// Both entries carry 0 where other chips have a command or pointer byte, as there is none to send
// here.
constexpr Register kRegisters[] = {
    {"output",
     0,
     2,
     false,
     Encoding::SignedCode,
     {},
     "The conversion result, two's complement (the first two bytes of a read)"},
    {"configuration", 0, 1, true, Encoding::Fields, kConfigurationFields,
     "Configuration (the third byte of a read; a write carries it alone)"},
};

// The code of bits 3..2 for `rate` samples per second, ILLEGAL_SAMPLE_RATE for another rate.
std::uint8_t rateCode(std::uint8_t rate) {
    // The index of the match is the code: 16 SPS is found at index 2.
    for (std::uint8_t code = 0; code < 4; ++code)
        if (kRates[code] == rate) return code;
    raise(ILLEGAL_SAMPLE_RATE);
}

// The code of bits 1..0 for `gain`, ILLEGAL_GAIN for another gain.
std::uint8_t gainCode(std::uint8_t gain) {
    // The gains are powers of two: for 4, 1 << 2 matches and the code is 2, while 0 and 3 match
    // nothing and are refused.
    for (std::uint8_t code = 0; code < 4; ++code)
        if (1u << code == gain) return code;
    raise(ILLEGAL_GAIN);
}

}  // namespace

// Decodes 0x8C as busy, continuous, code 3 in bits 3..2 and so 8 SPS, and gain 1 << 0 = 1. Bits
// 6..5 are dropped.
Ads1100Configuration Ads1100Configuration::fromByte(std::uint8_t value) noexcept {
    Ads1100Configuration c;
    c.busy = (value & kStartOrBusy) != 0;
    c.singleConversion = (value & kSingleConversion) != 0;
    c.samplesPerSecond = kRates[(value >> kRateShift) & 3];
    c.gain = static_cast<std::uint8_t>(1u << (value & 3));
    return c;
}

// Cannot raise, so an unknown rate falls back to code 3 (8 SPS) and an unknown gain to code 0
// (gain 1). Single conversions at 32 SPS with gain 4, not busy, give 0x10 | 1 << 2 | 2 = 0x16.
std::uint8_t Ads1100Configuration::toByte() const noexcept {
    int rate = 3, pga = 0;
    for (int code = 0; code < 4; ++code) {
        if (kRates[code] == samplesPerSecond) rate = code;
        if (1 << code == gain) pga = code;
    }
    return static_cast<std::uint8_t>((busy ? kStartOrBusy : 0) |
                                     (singleConversion ? kSingleConversion : 0) |
                                     rate << kRateShift | pga);
}

// Scales by the full scale of the rate and by the gain: code 16384 at 8 SPS, gain 2 and a 5 V
// supply is 16384 * 5 / (32768 * 2) = 1.25 V. An unknown rate counts as 8 SPS, and a gain of 0 as
// 1, which avoids a division by zero.
double ads1100Volts(std::int16_t code, const Ads1100Configuration& configuration,
                    double vdd) noexcept {
    int rate = 3;
    for (int i = 0; i < 4; ++i)
        if (kRates[i] == configuration.samplesPerSecond) rate = i;
    const double gain = configuration.gain == 0 ? 1.0 : configuration.gain;
    return static_cast<double>(code) * vdd / (kFullScale[rate] * gain);
}

void checkAds1100Supply(double vdd) {
    trap("checkAds1100Supply", [&] {
        if (std::isnan(vdd)) detail::raise(RUNTIME_NOT_A_NUMBER, "The supply is not a number");
        if (!(vdd >= kAds1100LowestSupply && vdd <= kAds1100HighestSupply)) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%g", vdd);
            detail::raise(CHIP_VALUE_OUT_OF_RANGE, std::string("The supply ") + shown +
                                                       " V is outside what the ADS1100 takes, "
                                                       "2.7 to 5.5 V");
        }
    });
}

Ads1100::Ads1100(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ads1100") {}

Ads1100::Ads1100(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ads1100") {}

Ads1100::~Ads1100() = default;
Ads1100::Ads1100(Ads1100&&) noexcept = default;
Ads1100& Ads1100::operator=(Ads1100&&) noexcept = default;

Ads1100Reading Ads1100::read() {
    return trap("Ads1100: read", [&] {
        // No register pointer: a read returns the output, most significant byte first, then
        // the configuration.
        std::array<std::uint8_t, 3> bytes{};
        bus().read(address(), bytes);
        return Ads1100Reading{static_cast<std::int16_t>(word(std::span(bytes).first<2>())),
                              bytes[2]};
    });
}

// To scale a code with its own settings, use read(): calling code() and then configuration() makes
// two transfers, and the chip may have changed in between.
std::int16_t Ads1100::code() {
    return read().code;
}

std::uint8_t Ads1100::configurationByte() {
    return read().configuration;
}

Ads1100Configuration Ads1100::configuration() {
    return Ads1100Configuration::fromByte(configurationByte());
}

void Ads1100::configuration(std::uint8_t value) {
    trap("Ads1100: configuration", [&] {
        const std::uint8_t bytes[1] = {static_cast<std::uint8_t>(value & ~kReservedBits)};
        bus().write(address(), bytes);
    });
}

void Ads1100::configuration(const Ads1100Configuration& value) {
    trap("Ads1100: configuration", [&] {
        // Called only for their refusals, the codes being discarded: toByte() would quietly
        // replace an unknown rate or gain with its fallback.
        rateCode(value.samplesPerSecond);
        gainCode(value.gain);
        configuration(value.toByte());
    });
}

void Ads1100::gain(std::uint8_t gain) {
    trap("Ads1100: gain", [&] {
        const std::uint8_t code = gainCode(gain);  // before any bus traffic
        // The other fields keep the values just read: gain 8 turns 0x8C into 0x8F.
        configuration(
            static_cast<std::uint8_t>(kConfigurationFields[3].with(configurationByte(), code)));
    });
}

void Ads1100::samplesPerSecond(std::uint8_t rate) {
    trap("Ads1100: samplesPerSecond", [&] {
        const std::uint8_t code = rateCode(rate);  // before any bus traffic
        configuration(
            static_cast<std::uint8_t>(kConfigurationFields[2].with(configurationByte(), code)));
    });
}

// Changes no mode: single conversions must have been selected before. A caller can then poll
// converting() until it is false and fetch the result with read().
void Ads1100::startConversion() {
    trap("Ads1100: startConversion", [&] {
        // Every other bit is written back as read.
        configuration(static_cast<std::uint8_t>(configurationByte() | kStartOrBusy));
    });
}

bool Ads1100::converting() {
    return (configurationByte() & kStartOrBusy) != 0;
}

std::span<const Register> Ads1100::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

// The converter's reference is its supply, which it takes from 2.7 to 5.5 V.
constexpr Setting kSettings[] = {
    {"supply", "VDD", "The converter's supply VDD, its reference", kVolts, kAds1100LowestSupply,
     kAds1100HighestSupply, 5.0},
};

// The input lies within the supply, whichever the gain; the code is the chip's own.
constexpr Measurement kMeasurements[] = {
    {"volts", "Input", "voltage", kVolts, -kAds1100HighestSupply, kAds1100HighestSupply, 0,
     "output"},
    {"code", "Code", "", kNoUnit, -32768, 32767, 1, "output"},
};

constexpr Command kCommands[] = {
    {"start", "Convert once", "Start a conversion (single mode)", "conversion started"},
};

// A conversion is waited for a few sample periods at the chip's rate, polling ST/BSY.
constexpr std::chrono::milliseconds kBusyPollInterval{2};

class Ads1100Device final : public ChipDevice {
  public:
    Ads1100Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Ads1100::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions& options) override {
        const double vdd = settingValue(kSettings[0], options.settings);
        if (options.conversion == Conversion::First) convertAndWait();
        // The configuration comes with the code: it tells the gain the code was converted at.
        const auto reading = chip_.read();
        into.registers.push_back({"output", static_cast<std::uint16_t>(reading.code)});
        into.registers.push_back({"configuration", reading.configuration});
        const auto configuration = Ads1100Configuration::fromByte(reading.configuration);
        if (wanted(options, "volts"))
            into.values.push_back(
                {"volts", ads1100Volts(reading.code, configuration, vdd), kVolts});
        if (wanted(options, "code"))
            into.values.push_back({"code", static_cast<double>(reading.code)});
    }

    std::uint32_t readRegister(const Register& reg) override {
        const auto reading = chip_.read();
        return reg.encoding == Encoding::SignedCode ? static_cast<std::uint16_t>(reading.code)
                                                    : reading.configuration;
    }

    void writeRegister(const Register&, std::uint32_t raw) override {
        chip_.configuration(static_cast<std::uint8_t>(raw));
    }

    void run(const Command&) override { chip_.startConversion(); }

  private:
    // Starts one conversion and waits until the chip reports it done, for at most a few sample
    // periods at its rate.
    void convertAndWait() {
        const auto configuration = chip_.configuration();
        chip_.startConversion();
        const auto limit = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(2500 / configuration.samplesPerSecond + 20);
        while (std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(kBusyPollInterval);
            if (!chip_.converting()) return;
        }
    }

    Ads1100 chip_;
};

// The volts of the code and configuration a reading holds, for another supply.
void deriveVolts(Reading& reading, const SettingValues& settings) {
    const auto output = reading.registerValue("output");
    const auto configuration = reading.registerValue("configuration");
    if (!output || !configuration) return;
    const double volts =
        ads1100Volts(static_cast<std::int16_t>(static_cast<std::uint16_t>(*output)),
                     Ads1100Configuration::fromByte(static_cast<std::uint8_t>(*configuration)),
                     settingValue(kSettings[0], settings));
    for (auto& value : reading.values)
        if (value.quantity == "volts") value.value = volts;
}

}  // namespace

const ChipType& Ads1100::type() noexcept {
    static const ChipType type{
        .name = "ads1100",
        .title = "ADS1100 16-bit analog-to-digital converter",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x48,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .commands = kCommands,
        .settings = kSettings,
        .conversionTime = std::chrono::milliseconds(1000 / kRates[3]),
        .open = makeDevice<Ads1100Device>,
        .derive = deriveVolts,
    };
    return type;
}

}  // namespace kalo::chips

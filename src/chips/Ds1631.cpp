#include "kalo/chips/Ds1631.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "chips/ChipClock.h"
#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "chips/ThermometerCapabilities.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

// The chip's commands, sent after its write address.
constexpr std::uint8_t kStartConvert = 0x51;
constexpr std::uint8_t kStopConvert = 0x22;
constexpr std::uint8_t kSoftwarePor = 0x54;
constexpr std::uint8_t kAccessConfig = 0xAC;
constexpr std::uint8_t kReadTemperature = 0xAA;
constexpr std::uint8_t kAccessTH = 0xA1;
constexpr std::uint8_t kAccessTL = 0xA2;

// The masks of the one-bit fields; the two resolution bits, 3..2, are reached through the shift
// below.
constexpr std::uint8_t kDone = 0x80, kThf = 0x40, kTlf = 0x20, kNvb = 0x10, kPol = 0x02,
                       kOneShot = 0x01;
constexpr int kResolutionShift = 2;

// What the temperature register holds from power-up until the first conversion: -60 degC, a
// value no conversion gives, as the chip's range ends at -55 degC.
constexpr std::uint16_t kPowerUpTemperature = 0xC400;

// The chip's EEPROM takes up to 10 ms per write; the pause leaves it ample time, and it is the
// pause every front end of the library makes, so all of them send the same sequence.
constexpr std::chrono::milliseconds kEepromWritePause{100};

// Conversions are waited for a quarter longer than the data sheet's longest, polling DONE.
constexpr std::chrono::milliseconds kDonePollInterval{10};

constexpr FieldValue kResolutions[] = {
    {0, "9 bits"}, {1, "10 bits"}, {2, "11 bits"}, {3, "12 bits"}};
constexpr FieldValue kPolarities[] = {{0, "active low"}, {1, "active high"}};
constexpr FieldValue kModes[] = {{0, "continuous"}, {1, "one-shot"}};

// resolution() takes entry 4 by position, so a field inserted before it would make it change the
// wrong bits.
constexpr Field kConfigurationFields[] = {
    {.name = "done",
     .shift = 7,
     .width = 1,
     .writable = false,
     .values = {},
     .description = "DONE: 1 when a conversion has finished"},
    {.name = "thf",
     .shift = 6,
     .width = 1,
     .writable = true,
     .values = {},
     .description = "THF: the temperature reached TH (stays set until written 0)"},
    {.name = "tlf",
     .shift = 5,
     .width = 1,
     .writable = true,
     .values = {},
     .description = "TLF: the temperature reached TL (stays set until written 0)"},
    {.name = "nvb",
     .shift = 4,
     .width = 1,
     .writable = false,
     .values = {},
     .description = "NVB: 1 while an EEPROM write is in progress"},
    {.name = "resolution",
     .shift = 2,
     .width = 2,
     .writable = true,
     .values = kResolutions,
     .description = "R1 R0: conversion resolution",
     .refusal = ILLEGAL_CONVERSION_RESOLUTION},
    {.name = "polarity",
     .shift = 1,
     .width = 1,
     .writable = true,
     .values = kPolarities,
     .description = "POL: thermostat output polarity (EEPROM)"},
    {.name = "one_shot",
     .shift = 0,
     .width = 1,
     .writable = true,
     .values = kModes,
     .description = "1SHOT: one conversion per start command, or continuous (EEPROM)"},
};

constexpr Register kRegisters[] = {
    {"temperature",
     kReadTemperature,
     2,
     false,
     Encoding::Temperature,
     {},
     "The last converted temperature"},
    {"th",
     kAccessTH,
     2,
     true,
     Encoding::Temperature,
     {},
     "TH: the thermostat's upper threshold (EEPROM)",
     true},
    {"tl",
     kAccessTL,
     2,
     true,
     Encoding::Temperature,
     {},
     "TL: the thermostat's lower threshold (EEPROM)",
     true},
    {"configuration", kAccessConfig, 1, true, Encoding::Fields, kConfigurationFields,
     "Configuration and status (POL and 1SHOT in EEPROM)", true},
};

void pauseAfterEepromWrite() {
    kalo::detail::chipClockSleep(kEepromWritePause);
}

}  // namespace

// Decodes 0x8D as DONE, one-shot, active low and code 3 in bits 3..2, which is 9 + 3 = 12 bits. A
// Resolution's numeric value is its number of bits.
Ds1631Configuration Ds1631Configuration::fromByte(std::uint8_t value) noexcept {
    Ds1631Configuration c;
    c.done = (value & kDone) != 0;
    c.thf = (value & kThf) != 0;
    c.tlf = (value & kTlf) != 0;
    c.nvb = (value & kNvb) != 0;
    c.resolution = static_cast<Resolution>(9 + ((value >> kResolutionShift) & 3));
    c.polarityHigh = (value & kPol) != 0;
    c.oneShot = (value & kOneShot) != 0;
    return c;
}

// Cannot raise, so a resolution outside 9 to 12 becomes code 3 (12 bits). 10 bits with one-shot
// and nothing else set gives 1 << 2 | 1 = 0x05. The status bits are copied as they stand, so a THF
// or TLF left false is written as 0, which clears that flag in the chip.
std::uint8_t Ds1631Configuration::toByte() const noexcept {
    const int bits = static_cast<int>(resolution);
    const int code = bits >= 9 && bits <= 12 ? bits - 9 : 3;
    return static_cast<std::uint8_t>((done ? kDone : 0) | (thf ? kThf : 0) | (tlf ? kTlf : 0) |
                                     (nvb ? kNvb : 0) | code << kResolutionShift |
                                     (polarityHigh ? kPol : 0) | (oneShot ? kOneShot : 0));
}

Ds1631::Ds1631(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ds1631") {}

Ds1631::Ds1631(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Ds1631") {}

Ds1631::~Ds1631() = default;
// bus_ is a plain pointer and is copied by the move, so a moved-from driver no longer owns the bus
// it may still point to and should not be used.
Ds1631::Ds1631(Ds1631&&) noexcept = default;
Ds1631& Ds1631::operator=(Ds1631&&) noexcept = default;

void Ds1631::start() {
    trap("Ds1631: start",
         [&] { bus().command(address(), kStartConvert, CommandAcknowledge::Required); });
}

void Ds1631::stop() {
    trap("Ds1631: stop",
         [&] { bus().command(address(), kStopConvert, CommandAcknowledge::Required); });
}

void Ds1631::softwareReset() {
    // The chip may reset before it acknowledges the command, so its answer tells nothing.
    trap("Ds1631: softwareReset",
         [&] { bus().command(address(), kSoftwarePor, CommandAcknowledge::Ignored); });
}

std::uint8_t Ds1631::configurationByte() {
    return trap("Ds1631: configuration", [&] { return readByte(bus(), address(), kAccessConfig); });
}

Ds1631Configuration Ds1631::configuration() {
    return Ds1631Configuration::fromByte(configurationByte());
}

void Ds1631::configuration(std::uint8_t value) {
    trap("Ds1631: configuration", [&] {
        // Whether conversions are stopped around the write depends on the chip's present 1SHOT
        // bit, not on the new value.
        const bool stopped = (configurationByte() & kOneShot) == kOneShot;
        if (stopped) stop();
        writeByte(bus(), address(), kAccessConfig, value);
        pauseAfterEepromWrite();
        if (stopped) start();
    });
}

// Refuses nothing: a resolution out of range is written as 12 bits by toByte().
void Ds1631::configuration(const Ds1631Configuration& value) {
    configuration(value.toByte());
}

Resolution Ds1631::resolution() {
    return configuration().resolution;
}

void Ds1631::resolution(Resolution bits) {
    trap("Ds1631: resolution", [&] {
        const Field& field = kConfigurationFields[4];
        // A value below 9 wraps round to a huge one, 8 becoming 0xFFFFFFFF, which no two-bit field
        // can hold.
        const auto code = static_cast<std::uint32_t>(static_cast<int>(bits) - 9);
        checkFieldValue(field, code);
        // The configuration is read twice, here for the other fields and again inside
        // configuration() for the present 1SHOT bit.
        configuration(static_cast<std::uint8_t>(field.with(configurationByte(), code)));
    });
}

std::uint16_t Ds1631::temperatureRegister() {
    return trap("Ds1631: temperature",
                [&] { return readWord(bus(), address(), kReadTemperature); });
}

// Before the first conversion this gives -60, the power-up value, without complaint; measure() is
// the call that detects it.
double Ds1631::temperature() {
    return celsiusFromRegister(temperatureRegister());
}

bool Ds1631::isPowerUpValue(std::uint16_t raw) noexcept {
    return raw == kPowerUpTemperature;
}

double Ds1631::measure(bool convert) {
    return trap("Ds1631: measure", [&] {
        if (!convert) {
            const std::uint16_t last = temperatureRegister();
            if (!isPowerUpValue(last)) return celsiusFromRegister(last);
        }
        // Start a conversion and wait until DONE reads 1, or for the resolution's conversion
        // time with a margin (a chip converting continuously need not report DONE).
        const std::uint8_t c = configurationByte();
        const auto bits = static_cast<Resolution>(9 + ((c >> kResolutionShift) & 3));
        const auto limit = kalo::detail::chipClockNow() + conversionTime(bits) * 5 / 4;
        start();
        while (kalo::detail::chipClockNow() < limit) {
            kalo::detail::chipClockSleep(kDonePollInterval);
            if ((configurationByte() & kDone) != 0) break;
        }
        const std::uint16_t raw = temperatureRegister();
        if (isPowerUpValue(raw))
            raise(CHIP_NO_RESULT,
                  "The DS1631 still reads its power-up value (-60 degC, 0xC400) after a "
                  "conversion was started and waited for");
        return celsiusFromRegister(raw);
    });
}

double Ds1631::th() {
    return celsiusFromRegister(thRegister());
}

// The conversion to a register value comes first, so if it raises, nothing has been written.
void Ds1631::th(double celsius) {
    trap("Ds1631: th", [&] { thRegister(registerFromCelsius(celsius)); });
}

double Ds1631::tl() {
    return celsiusFromRegister(tlRegister());
}

void Ds1631::tl(double celsius) {
    trap("Ds1631: tl", [&] { tlRegister(registerFromCelsius(celsius)); });
}

std::uint16_t Ds1631::thRegister() {
    return trap("Ds1631: th", [&] { return readWord(bus(), address(), kAccessTH); });
}

void Ds1631::thRegister(std::uint16_t raw) {
    trap("Ds1631: th", [&] {
        writeWord(bus(), address(), kAccessTH, raw);
        pauseAfterEepromWrite();
    });
}

std::uint16_t Ds1631::tlRegister() {
    return trap("Ds1631: tl", [&] { return readWord(bus(), address(), kAccessTL); });
}

void Ds1631::tlRegister(std::uint16_t raw) {
    trap("Ds1631: tl", [&] {
        writeWord(bus(), address(), kAccessTL, raw);
        pauseAfterEepromWrite();
    });
}

// The time doubles with each added bit. The default covers 12 bits and any value outside the
// enumeration, which so gets the longest wait.
std::chrono::microseconds Ds1631::conversionTime(Resolution bits) noexcept {
    switch (bits) {
        case Resolution::Bits9:
            return std::chrono::microseconds(93750);
        case Resolution::Bits10:
            return std::chrono::microseconds(187500);
        case Resolution::Bits11:
            return std::chrono::microseconds(375000);
        default:
            return std::chrono::microseconds(750000);
    }
}

std::span<const Register> Ds1631::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

constexpr Measurement kMeasurements[] = {temperatureMeasurement(0.0625)};

constexpr Limit kLimits[] = {
    temperatureLimit("th", "TH"),
    temperatureLimit("tl", "TL"),
};

constexpr Command kCommands[] = {
    {"start", "Start converting", "Start temperature conversions", "conversions started"},
    {"stop", "Stop", "Stop continuous conversions", "conversions stopped"},
    {"reset", "Power-on reset", "Software power-on reset", "reset"},
};

class Ds1631Device final : public ChipDevice {
  public:
    Ds1631Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Ds1631::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions& options) override {
        std::uint16_t temperature = chip_.temperatureRegister();
        // A chip that has converted nothing holds a value no conversion gives: a reading worth
        // reporting starts it and reads its first conversion, and says so.
        const bool idle =
            options.conversion == Conversion::AsNeeded && Ds1631::isPowerUpValue(temperature);
        if (idle) {
            into.found.push_back({"temperature", temperature});
            into.started = true;
            char note[160];
            std::snprintf(note, sizeof note,
                          "the chip still held its power-up value, register 0x%04X: it had "
                          "converted nothing, so conversions were started",
                          temperature);
            into.note = note;
        }
        if (options.conversion == Conversion::AsFound && Ds1631::isPowerUpValue(temperature)) {
            // As found: the value is shown as it is, and said to be none worth reporting.
            into.found.push_back({"temperature", temperature});
            into.note = "the chip holds its power-up value: it has converted nothing";
        }
        if (idle || options.conversion == Conversion::First) {
            chip_.measure(true);
            temperature = chip_.temperatureRegister();
        }
        into.registers.push_back({"temperature", temperature});
        if (wanted(options, "temperature"))
            into.values.push_back({"temperature", celsiusFromRegister(temperature), kCelsius});
        if (wanted(options, "th")) {
            const std::uint16_t th = chip_.thRegister();
            into.registers.push_back({"th", th});
            into.values.push_back({"th", celsiusFromRegister(th), kCelsius});
        }
        if (wanted(options, "tl")) {
            const std::uint16_t tl = chip_.tlRegister();
            into.registers.push_back({"tl", tl});
            into.values.push_back({"tl", celsiusFromRegister(tl), kCelsius});
        }
        if (options.values.empty())
            into.registers.push_back({"configuration", chip_.configurationByte()});
    }

    std::uint32_t readRegister(const Register& reg) override {
        switch (reg.command) {
            case kReadTemperature:
                return chip_.temperatureRegister();
            case kAccessTH:
                return chip_.thRegister();
            case kAccessTL:
                return chip_.tlRegister();
            default:
                return chip_.configurationByte();
        }
    }

    void writeRegister(const Register& reg, std::uint32_t raw) override {
        switch (reg.command) {
            case kAccessTH:
                chip_.thRegister(static_cast<std::uint16_t>(raw));
                break;
            case kAccessTL:
                chip_.tlRegister(static_cast<std::uint16_t>(raw));
                break;
            default:
                chip_.configuration(static_cast<std::uint8_t>(raw));
        }
    }

    void run(const Command& command) override {
        if (command.name == "start")
            chip_.start();
        else if (command.name == "stop")
            chip_.stop();
        else
            chip_.softwareReset();
    }

  private:
    Ds1631 chip_;
};

}  // namespace

const ChipType& Ds1631::type() noexcept {
    static const ChipType type{
        .name = "ds1631",
        .title = "DS1631 thermometer and thermostat",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x48,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .limits = kLimits,
        .commands = kCommands,
        .conversionTime = conversionTime(Resolution::Bits12),
        .writeTime = std::chrono::milliseconds(10),
        .open = makeDevice<Ds1631Device>,
    };
    return type;
}

}  // namespace kalo::chips

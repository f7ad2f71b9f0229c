#include "kalo/chips/Bme280.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "chips/ChipClock.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

constexpr std::uint8_t kCalibrationT1 = 0x88;  // ..0xA1: T1..P9, 0xA0 unused, H1
constexpr std::uint8_t kCalibrationH2 = 0xE1;  // ..0xE7: H2..H6
constexpr std::uint8_t kChipIdRegister = 0xD0;
constexpr std::uint8_t kResetRegister = 0xE0;
constexpr std::uint8_t kResetWord = 0xB6;
constexpr std::uint8_t kCtrlHum = 0xF2;
constexpr std::uint8_t kStatus = 0xF3;
constexpr std::uint8_t kCtrlMeas = 0xF4;
constexpr std::uint8_t kConfig = 0xF5;
constexpr std::uint8_t kData = 0xF7;  // ..0xFE: press msb/lsb/xlsb, temp msb/lsb/xlsb, hum msb/lsb

constexpr std::uint8_t kMeasuring = 0x08, kImUpdate = 0x01;
constexpr std::uint8_t kModeBits = 0x03, kOsrsMask = 0x07;
constexpr int kOsrsTShift = 5, kOsrsPShift = 2;

// After a soft reset the chip copies its NVM for up to 2 ms (im_update); it is given that, then
// polled a little longer.
constexpr std::chrono::milliseconds kStartUpTime{2};
constexpr std::chrono::milliseconds kPollInterval{1};
constexpr std::chrono::milliseconds kStartUpLimit{20};

constexpr FieldValue kOversampling[] = {{0, "skipped"}, {1, "x1"}, {2, "x2"},
                                        {3, "x4"},      {4, "x8"}, {5, "x16"}};
constexpr FieldValue kModes[] = {{0, "sleep"}, {1, "forced"}, {3, "normal"}};
constexpr FieldValue kStandby[] = {{0, "0.5 ms"}, {1, "62.5 ms"}, {2, "125 ms"}, {3, "250 ms"},
                                   {4, "500 ms"}, {5, "1000 ms"}, {6, "10 ms"},  {7, "20 ms"}};
constexpr FieldValue kFilter[] = {{0, "off"}, {1, "2"}, {2, "4"}, {3, "8"}, {4, "16"}};
constexpr FieldValue kOnOff[] = {{0, "off"}, {1, "on"}};

constexpr Field kCtrlHumFields[] = {
    {.name = "osrs_h",
     .shift = 0,
     .width = 3,
     .writable = true,
     .values = kOversampling,
     .description = "Humidity oversampling (taken at the next write of ctrl_meas)"},
};

constexpr Field kStatusFields[] = {
    {.name = "measuring",
     .shift = 3,
     .width = 1,
     .writable = false,
     .values = {},
     .description = "1 while a measurement runs"},
    {.name = "im_update",
     .shift = 0,
     .width = 1,
     .writable = false,
     .values = {},
     .description = "1 while the NVM is copied to the image registers"},
};

constexpr Field kCtrlMeasFields[] = {
    {.name = "osrs_t",
     .shift = 5,
     .width = 3,
     .writable = true,
     .values = kOversampling,
     .description = "Temperature oversampling"},
    {.name = "osrs_p",
     .shift = 2,
     .width = 3,
     .writable = true,
     .values = kOversampling,
     .description = "Pressure oversampling"},
    {.name = "mode",
     .shift = 0,
     .width = 2,
     .writable = true,
     .values = kModes,
     .description = "Sleep, one forced measurement (then sleep), or normal (measuring in cycles)"},
};

constexpr Field kConfigFields[] = {
    {.name = "t_sb",
     .shift = 5,
     .width = 3,
     .writable = true,
     .values = kStandby,
     .description = "Standby between measurements in normal mode"},
    {.name = "filter",
     .shift = 2,
     .width = 3,
     .writable = true,
     .values = kFilter,
     .description = "IIR filter coefficient (temperature and pressure)"},
    {.name = "spi3w_en",
     .shift = 0,
     .width = 1,
     .writable = true,
     .values = kOnOff,
     .description = "3-wire SPI (no effect on I2C)"},
};

constexpr Register kRegisters[] = {
    {"id", kChipIdRegister, 1, false, Encoding::Byte, {}, "Chip id: 0x60"},
    {"ctrl_hum", kCtrlHum, 1, true, Encoding::Fields, kCtrlHumFields, "Humidity control"},
    {"status", kStatus, 1, false, Encoding::Fields, kStatusFields, "Status"},
    {"ctrl_meas", kCtrlMeas, 1, true, Encoding::Fields, kCtrlMeasFields,
     "Temperature and pressure control, and the mode"},
    {"config", kConfig, 1, true, Encoding::Fields, kConfigFields,
     "Standby, filter and interface options (written in sleep mode)"},
    {"press_msb", 0xF7, 1, false, Encoding::Byte, {}, "Pressure code, bits 19..12"},
    {"press_lsb", 0xF8, 1, false, Encoding::Byte, {}, "Pressure code, bits 11..4"},
    {"press_xlsb", 0xF9, 1, false, Encoding::Byte, {}, "Pressure code, bits 3..0 in bits 7..4"},
    {"temp_msb", 0xFA, 1, false, Encoding::Byte, {}, "Temperature code, bits 19..12"},
    {"temp_lsb", 0xFB, 1, false, Encoding::Byte, {}, "Temperature code, bits 11..4"},
    {"temp_xlsb", 0xFC, 1, false, Encoding::Byte, {}, "Temperature code, bits 3..0 in 7..4"},
    {"hum_msb", 0xFD, 1, false, Encoding::Byte, {}, "Humidity code, bits 15..8"},
    {"hum_lsb", 0xFE, 1, false, Encoding::Byte, {}, "Humidity code, bits 7..0"},
};
constexpr std::size_t kFirstDataRegister = 5;  // press_msb in kRegisters

std::uint16_t littleEndian(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// An oversampling code as its factor: 0 for a skipped channel, codes above x16 as x16.
int oversamplingFactor(std::uint8_t code) noexcept {
    return code == 0 ? 0 : 1 << (std::min<int>(code, 5) - 1);
}

template <std::size_t N>
std::array<std::uint8_t, N> readFrom(ChipBus& bus, std::uint8_t address, std::uint8_t first) {
    return readAfter<N>(bus, address, first);
}

}  // namespace

// ---- Calibration, samples and compensation ------------------------------------------------------

Bme280Calibration Bme280Calibration::fromRegisters(std::span<const std::uint8_t, 26> a,
                                                   std::span<const std::uint8_t, 7> e) noexcept {
    Bme280Calibration c;
    auto s16 = [&](std::size_t at) { return static_cast<std::int16_t>(littleEndian(a, at)); };
    c.t1 = littleEndian(a, 0);
    c.t2 = s16(2);
    c.t3 = s16(4);
    c.p1 = littleEndian(a, 6);
    c.p2 = s16(8);
    c.p3 = s16(10);
    c.p4 = s16(12);
    c.p5 = s16(14);
    c.p6 = s16(16);
    c.p7 = s16(18);
    c.p8 = s16(20);
    c.p9 = s16(22);
    c.h1 = a[25];  // 0xA1; 0xA0 is unused
    c.h2 = static_cast<std::int16_t>(littleEndian(e, 0));
    c.h3 = e[2];
    // H4 is 0xE4 (signed) and the low nibble of 0xE5; H5 the high nibble of 0xE5 and 0xE6.
    c.h4 = static_cast<std::int16_t>(static_cast<std::int8_t>(e[3]) * 16 | (e[4] & 0x0F));
    c.h5 = static_cast<std::int16_t>(static_cast<std::int8_t>(e[5]) * 16 | (e[4] >> 4));
    c.h6 = static_cast<std::int8_t>(e[6]);
    return c;
}

Bme280Sample Bme280Sample::fromRegisters(std::span<const std::uint8_t, 8> d) noexcept {
    auto twenty = [&](std::size_t at) {
        return static_cast<std::uint32_t>(d[at] << 12 | d[at + 1] << 4 | d[at + 2] >> 4);
    };
    return {twenty(0), twenty(3), static_cast<std::uint16_t>(d[6] << 8 | d[7])};
}

// The data sheet's integer formulas, computed in 64 bits where its 32 could overflow for codes
// far outside a working chip's range; within it the results are the data sheet's.
std::int32_t bme280TemperatureFine(std::uint32_t adcT, const Bme280Calibration& c) noexcept {
    const std::int64_t adc = adcT, t1 = c.t1;
    const std::int64_t v1 = (((adc >> 3) - (t1 << 1)) * c.t2) >> 11;
    const std::int64_t d = (adc >> 4) - t1;
    const std::int64_t v2 = (((d * d) >> 12) * c.t3) >> 14;
    return static_cast<std::int32_t>(v1 + v2);
}

double bme280Celsius(std::int32_t tFine) noexcept {
    return static_cast<double>((static_cast<std::int64_t>(tFine) * 5 + 128) >> 8) / 100.0;
}

std::optional<double> bme280Hectopascals(std::uint32_t adcP, std::int32_t tFine,
                                         const Bme280Calibration& c) noexcept {
    std::int64_t v1 = static_cast<std::int64_t>(tFine) - 128000;
    std::int64_t v2 = v1 * v1 * c.p6;
    v2 += (v1 * c.p5) << 17;
    v2 += static_cast<std::int64_t>(c.p4) << 35;
    v1 = ((v1 * v1 * c.p3) >> 8) + ((v1 * c.p2) << 12);
    v1 = (((std::int64_t{1} << 47) + v1) * c.p1) >> 33;
    if (v1 == 0) return std::nullopt;
    std::int64_t p = 1048576 - static_cast<std::int64_t>(adcP);
    p = (((p << 31) - v2) * 3125) / v1;
    v1 = (static_cast<std::int64_t>(c.p9) * (p >> 13) * (p >> 13)) >> 25;
    v2 = (static_cast<std::int64_t>(c.p8) * p) >> 19;
    p = ((p + v1 + v2) >> 8) + (static_cast<std::int64_t>(c.p7) << 4);
    return static_cast<double>(p) / 256.0 / 100.0;  // Q24.8 pascals
}

double bme280RelativeHumidity(std::uint16_t adcH, std::int32_t tFine,
                              const Bme280Calibration& c) noexcept {
    std::int64_t v = static_cast<std::int64_t>(tFine) - 76800;
    const std::int64_t a = ((static_cast<std::int64_t>(adcH) << 14) -
                            (static_cast<std::int64_t>(c.h4) << 20) - c.h5 * v + 16384) >>
                           15;
    const std::int64_t b =
        (((((((v * c.h6) >> 10) * (((v * c.h3) >> 11) + 32768)) >> 10) + 2097152) * c.h2 + 8192) >>
         14);
    v = a * b;
    v -= ((((v >> 15) * (v >> 15)) >> 7) * c.h1) >> 4;
    v = std::clamp<std::int64_t>(v, 0, 419430400);
    return static_cast<double>(v >> 12) / 1024.0;  // Q22.10 %RH
}

Bme280Values bme280Compensate(const Bme280Sample& sample, const Bme280Calibration& c) noexcept {
    Bme280Values values;
    if (!sample.hasTemperature()) return values;
    const std::int32_t tFine = bme280TemperatureFine(sample.temperature, c);
    values.temperature = bme280Celsius(tFine);
    if (sample.hasPressure()) values.pressure = bme280Hectopascals(sample.pressure, tFine, c);
    if (sample.hasHumidity()) values.humidity = bme280RelativeHumidity(sample.humidity, tFine, c);
    return values;
}

// ---- The driver ---------------------------------------------------------------------------------

Bme280::Bme280(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Bme280") {}

Bme280::Bme280(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Bme280") {}

Bme280::~Bme280() = default;
Bme280::Bme280(Bme280&&) noexcept = default;
Bme280& Bme280::operator=(Bme280&&) noexcept = default;

std::uint8_t Bme280::chipId() {
    return trap("Bme280: chipId", [&] { return readByte(bus(), address(), kChipIdRegister); });
}

void Bme280::checkChipId() {
    trap("Bme280: checkChipId", [&] {
        const std::uint8_t id = readByte(bus(), address(), kChipIdRegister);
        if (id == kChipId) return;
        char text[160];
        std::snprintf(text, sizeof text,
                      "The chip at 0x%02X reads id 0x%02X, not a BME280's 0x60%s", address(), id,
                      id == 0x58 ? " (0x58 is a BMP280's, which has no humidity)" : "");
        raise(CHIP_NO_RESULT, text);
    });
}

Bme280Calibration Bme280::calibration() {
    return trap("Bme280: calibration", [&] {
        const auto first = readFrom<26>(bus(), address(), kCalibrationT1);
        const auto second = readFrom<7>(bus(), address(), kCalibrationH2);
        return Bme280Calibration::fromRegisters(first, second);
    });
}

std::uint8_t Bme280::ctrlHum() {
    return trap("Bme280: ctrlHum", [&] { return readByte(bus(), address(), kCtrlHum); });
}

void Bme280::ctrlHum(std::uint8_t value) {
    trap("Bme280: ctrlHum", [&] {
        const std::uint8_t meas = readByte(bus(), address(), kCtrlMeas);
        const std::uint8_t pairs[4] = {kCtrlHum, value, kCtrlMeas, meas};
        bus().write(address(), pairs);
    });
}

std::uint8_t Bme280::status() {
    return trap("Bme280: status", [&] { return readByte(bus(), address(), kStatus); });
}

std::uint8_t Bme280::ctrlMeas() {
    return trap("Bme280: ctrlMeas", [&] { return readByte(bus(), address(), kCtrlMeas); });
}

void Bme280::ctrlMeas(std::uint8_t value) {
    trap("Bme280: ctrlMeas", [&] { writeByte(bus(), address(), kCtrlMeas, value); });
}

std::uint8_t Bme280::config() {
    return trap("Bme280: config", [&] { return readByte(bus(), address(), kConfig); });
}

void Bme280::config(std::uint8_t value) {
    trap("Bme280: config", [&] {
        const std::uint8_t meas = readByte(bus(), address(), kCtrlMeas);
        if ((meas & kModeBits) != static_cast<std::uint8_t>(Bme280Mode::Normal)) {
            writeByte(bus(), address(), kConfig, value);
            return;
        }
        const std::uint8_t pairs[6] = {kCtrlMeas, static_cast<std::uint8_t>(meas & ~kModeBits),
                                       kConfig,   value,
                                       kCtrlMeas, meas};
        bus().write(address(), pairs);
    });
}

Bme280Sample Bme280::sample() {
    return trap("Bme280: sample",
                [&] { return Bme280Sample::fromRegisters(readFrom<8>(bus(), address(), kData)); });
}

Bme280Sample Bme280::measure() {
    return trap("Bme280: measure", [&] {
        const auto control = readFrom<3>(bus(), address(), kCtrlHum);  // ctrl_hum, status, meas
        const std::uint8_t hum = control[0], meas = control[2];
        if ((meas & kModeBits) == static_cast<std::uint8_t>(Bme280Mode::Normal)) return sample();
        // A channel set to skip is measured at x1 this once; the chip drops back to sleep after
        // a forced measurement, so only those need setting back.
        const auto orOne = [](std::uint8_t code) {
            return static_cast<std::uint8_t>(code == 0 ? 1 : code);
        };
        const std::uint8_t osrsH = hum & kOsrsMask, osrsT = (meas >> kOsrsTShift) & kOsrsMask,
                           osrsP = (meas >> kOsrsPShift) & kOsrsMask;
        const std::uint8_t forcedHum = static_cast<std::uint8_t>((hum & ~kOsrsMask) | orOne(osrsH));
        const std::uint8_t forcedMeas =
            static_cast<std::uint8_t>(orOne(osrsT) << kOsrsTShift | orOne(osrsP) << kOsrsPShift |
                                      static_cast<std::uint8_t>(Bme280Mode::Forced));
        const std::uint8_t start[4] = {kCtrlHum, forcedHum, kCtrlMeas, forcedMeas};
        bus().write(address(), start);

        const auto time = measurementTime(orOne(osrsT), orOne(osrsP), orOne(osrsH));
        const auto limit = kalo::detail::chipClockNow() + time * 2;
        kalo::detail::chipClockSleep(time);
        while ((readByte(bus(), address(), kStatus) & kMeasuring) != 0 &&
               kalo::detail::chipClockNow() < limit)
            kalo::detail::chipClockSleep(kPollInterval);
        const Bme280Sample result = sample();

        const std::uint8_t asFound = static_cast<std::uint8_t>(meas & ~kModeBits);
        if (forcedHum != hum || (forcedMeas & ~kModeBits) != asFound) {
            const std::uint8_t restore[4] = {kCtrlHum, hum, kCtrlMeas, asFound};
            bus().write(address(), restore);
        }
        if (!result.hasTemperature())
            raise(CHIP_NO_RESULT,
                  "The BME280 gave no temperature after a forced measurement was started and "
                  "waited for");
        return result;
    });
}

void Bme280::softReset() {
    trap("Bme280: softReset", [&] {
        writeByte(bus(), address(), kResetRegister, kResetWord);
        const auto limit = kalo::detail::chipClockNow() + kStartUpLimit;
        kalo::detail::chipClockSleep(kStartUpTime);
        while ((readByte(bus(), address(), kStatus) & kImUpdate) != 0) {
            if (kalo::detail::chipClockNow() >= limit)
                raise(CHIP_NO_RESULT, "The BME280 still copies its NVM (im_update) after a reset");
            kalo::detail::chipClockSleep(kPollInterval);
        }
    });
}

std::chrono::microseconds Bme280::measurementTime(std::uint8_t osrsT, std::uint8_t osrsP,
                                                  std::uint8_t osrsH) noexcept {
    // In microseconds: 1.25 ms, 2.3 ms per sample of each channel measured, and 0.575 ms more
    // for pressure and for humidity when they are measured.
    const int t = oversamplingFactor(osrsT), p = oversamplingFactor(osrsP),
              h = oversamplingFactor(osrsH);
    long long us = 1250 + 2300LL * t;
    if (p > 0) us += 2300LL * p + 575;
    if (h > 0) us += 2300LL * h + 575;
    return std::chrono::microseconds(us);
}

std::span<const Register> Bme280::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

// The ranges the chip is specified for; the finest steps are the data sheet's (temperature
// 0.01 degC, pressure 0.18 Pa, humidity 0.008 %RH at the finest oversampling).
constexpr Measurement kMeasurements[] = {
    {"temperature", "Temperature", "temperature", kCelsius, -40, 85, 0.01, "temp_msb"},
    {"pressure", "Pressure", "pressure", kHectopascals, 300, 1100, 0.0018, "press_msb"},
    {"humidity", "Humidity", "humidity", kPercentRelativeHumidity, 0, 100, 0.008, "hum_msb"},
};

constexpr Command kCommands[] = {
    {"measure", "Measure once",
     "One forced measurement in sleep mode (a channel set to skip at x1, set back after)",
     "measured"},
    {"reset", "Soft reset", "Soft reset: every register to its reset value (sleep mode)", "reset"},
};

constexpr std::uint8_t kIdentifyWrite[] = {kChipIdRegister};

bool isBme280(std::span<const std::uint8_t> bytes) {
    return bytes.size() == 1 && bytes[0] == Bme280::kChipId;
}

class Bme280Device final : public ChipDevice {
  public:
    Bme280Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Bme280::type()), bus_(bus), address_(address), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions& options) override {
        auto wanted = [&](std::string_view name) {
            return options.values.empty() || std::find(options.values.begin(), options.values.end(),
                                                       name) != options.values.end();
        };
        chip_.checkChipId();
        const Bme280Calibration calibration = chip_.calibration();
        // ctrl_hum .. hum_lsb in one read: the controls and the data as of one moment.
        auto registers =
            trap("Bme280: read", [&] { return readAfter<13>(bus_, address_, kCtrlHum); });
        const std::span<const std::uint8_t, 8> data(registers.data() + 5, 8);
        Bme280Sample sample = Bme280Sample::fromRegisters(data);
        const std::uint8_t meas = registers[2];
        const bool normal = (meas & kModeBits) == static_cast<std::uint8_t>(Bme280Mode::Normal);
        // What the data registers hold is read as it is: the last forced measurement, or normal
        // mode's latest. Only a chip that holds none is measured, as needed (and says so), or
        // always where a conversion is asked for first; normal mode is never interrupted.
        const bool nothing = !sample.hasTemperature();
        if (nothing && normal) {
            if (options.conversion == Conversion::AsFound) pushFound(into, registers);
            into.note = (meas >> kOsrsTShift) == 0
                            ? "the chip measures in normal mode with the temperature skipped"
                            : "the chip's first measurement in normal mode has not ended yet";
        } else if (nothing && options.conversion == Conversion::AsNeeded) {
            pushFound(into, registers);
            into.started = true;
            into.note =
                "the chip held no measurement (temperature code 0x80000), so it was measured "
                "once, its control registers left as they were";
        } else if (nothing && options.conversion == Conversion::AsFound) {
            pushFound(into, registers);
            into.note = "the chip holds no measurement (temperature code 0x80000)";
        }
        if (!normal && (options.conversion == Conversion::First ||
                        (nothing && options.conversion == Conversion::AsNeeded))) {
            sample = chip_.measure();
            registers =
                trap("Bme280: read", [&] { return readAfter<13>(bus_, address_, kCtrlHum); });
        }
        if (options.values.empty()) into.registers.push_back({"id", Bme280::kChipId});
        // The id (checked above) is the first register of the table, the others lie in the read.
        const std::size_t first = options.values.empty() ? 1 : kFirstDataRegister;
        for (std::size_t i = first; i < std::size(kRegisters); ++i)
            into.registers.push_back(
                {std::string(kRegisters[i].name), registers[kRegisters[i].command - kCtrlHum]});
        const Bme280Values values = bme280Compensate(sample, calibration);
        if (values.temperature && wanted("temperature"))
            into.values.push_back({"temperature", *values.temperature, kCelsius});
        if (values.pressure && wanted("pressure"))
            into.values.push_back({"pressure", *values.pressure, kHectopascals});
        if (values.humidity && wanted("humidity"))
            into.values.push_back({"humidity", *values.humidity, kPercentRelativeHumidity});
    }

    std::uint32_t readRegister(const Register& reg) override {
        return trap("Bme280: readRegister",
                    [&]() -> std::uint32_t { return readByte(bus_, address_, reg.command); });
    }

    void writeRegister(const Register& reg, std::uint32_t raw) override {
        const auto value = static_cast<std::uint8_t>(raw);
        switch (reg.command) {
            case kCtrlHum:
                chip_.ctrlHum(value);
                break;
            case kConfig:
                chip_.config(value);
                break;
            default:
                chip_.ctrlMeas(value);
        }
    }

    void run(const Command& command) override {
        if (command.name == "measure")
            chip_.measure();
        else
            chip_.softReset();
    }

  private:
    // The controls and data registers as found, before a measurement replaced the data.
    static void pushFound(Reading& into, const std::array<std::uint8_t, 13>& registers) {
        for (std::size_t i = 1; i < std::size(kRegisters); ++i)
            into.found.push_back(
                {std::string(kRegisters[i].name), registers[kRegisters[i].command - kCtrlHum]});
    }

    ChipBus& bus_;
    std::uint8_t address_;
    Bme280 chip_;
};

std::unique_ptr<ChipDevice> openBme280(ChipBus& bus, std::uint8_t address) {
    return std::make_unique<Bme280Device>(bus, address);
}

}  // namespace

const ChipType& Bme280::type() noexcept {
    static const ChipType type{
        .name = "bme280",
        .title = "BME280 humidity, pressure and temperature sensor",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x76,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .commands = kCommands,
        .conversionTime = measurementTime(5, 5, 5),
        .identify = {.write = kIdentifyWrite, .length = 1, .matches = isBme280},
        .open = openBme280,
    };
    return type;
}

}  // namespace kalo::chips

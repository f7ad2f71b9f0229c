#include "kalo/chips/Sht31.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "chips/ChipClock.h"
#include "chips/DeviceSupport.h"
#include "chips/DriverSupport.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

namespace {

using namespace detail;

// Commands without an argument or a reply.
constexpr std::uint16_t kFetch = 0xE000;
constexpr std::uint16_t kBreak = 0x3093;
constexpr std::uint16_t kSoftReset = 0x30A2;
constexpr std::uint16_t kHeaterOn = 0x306D;
constexpr std::uint16_t kHeaterOff = 0x3066;
constexpr std::uint16_t kReadStatus = 0xF32D;
constexpr std::uint16_t kClearStatus = 0x3041;
constexpr std::uint16_t kReadSerialNumber = 0x3780;
constexpr std::uint16_t kAcceleratedPeriodic = 0x2B32;

// Alert limits by Sht31Alert: read, write.
constexpr std::uint16_t kReadLimit[] = {0xE11F, 0xE114, 0xE109, 0xE102};
constexpr std::uint16_t kWriteLimit[] = {0x611D, 0x6116, 0x610B, 0x6100};

// Single shot by repeatability (high, medium, low): clock stretching off, on.
constexpr std::uint16_t kSingleShot[2][3] = {{0x2400, 0x240B, 0x2416}, {0x2C06, 0x2C0D, 0x2C10}};
// Periodic by rate (0.5, 1, 2, 4, 10 per second) and repeatability.
constexpr std::uint16_t kPeriodic[5][3] = {{0x2032, 0x2024, 0x202F},
                                           {0x2130, 0x2126, 0x212D},
                                           {0x2236, 0x2220, 0x222B},
                                           {0x2334, 0x2322, 0x2329},
                                           {0x2737, 0x2721, 0x272A}};

// The data sheet's longest single shot (high, medium, low), in microseconds.
constexpr std::int64_t kMeasurementMicroseconds[] = {15000, 6000, 4000};
// A measurement's read is sent again this often while it is not acknowledged, for this long
// past the measurement's longest time: enough for an adapter's late command.
constexpr std::chrono::milliseconds kReadRetryInterval{1};
constexpr std::chrono::milliseconds kReadRetryLimit{50};
// The data sheet's soft-reset time.
constexpr std::chrono::microseconds kSoftResetTime{1500};

constexpr std::uint16_t kAlertPending = 1u << 15, kHeater = 1u << 13, kHumidityAlert = 1u << 11,
                        kTemperatureAlert = 1u << 10, kResetDetected = 1u << 4,
                        kCommandFailed = 1u << 1, kWriteChecksumFailed = 1u << 0;
// Bits the data sheet gives as 0 in every status word.
constexpr std::uint16_t kStatusZeroBits = 0x500C;

constexpr FieldValue kOnOff[] = {{0, "no"}, {1, "yes"}};

constexpr Field kStatusFields[] = {
    {"alert_pending", 15, 1, false, kOnOff, "At least one alert since the status was cleared"},
    {"heater", 13, 1, false, kOnOff, "The heater is on"},
    {"humidity_alert", 11, 1, false, kOnOff, "Humidity tracking alert"},
    {"temperature_alert", 10, 1, false, kOnOff, "Temperature tracking alert"},
    {"reset_detected", 4, 1, false, kOnOff, "A reset since the status was cleared"},
    {"command_failed", 1, 1, false, kOnOff, "The last command was not processed"},
    {"write_checksum_failed", 0, 1, false, kOnOff,
     "The last write's checksum was wrong (its data were ignored)"},
};

// The chip has no registers: the status word and a measurement's two codes, each what a command
// returns, stand for them (the command byte 0: each is a 16-bit command, named in the text).
constexpr Register kRegisters[] = {
    {"status", 0, 2, false, Encoding::Fields, kStatusFields, "Status word (command 0xF32D)"},
    {"temperature",
     0,
     2,
     false,
     Encoding::Byte,
     {},
     "Temperature code of a single-shot measurement (command 0x2400)"},
    {"humidity",
     0,
     2,
     false,
     Encoding::Byte,
     {},
     "Humidity code of a single-shot measurement (command 0x2400)"},
};

std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::uint16_t codeIn(double value, double low, double span, const char* what) {
    if (std::isnan(value)) raise(RUNTIME_NOT_A_NUMBER, std::string(what) + " is not a number");
    const double code = std::round((value - low) * 65535.0 / span);
    if (code < 0 || code > 65535)
        raise(CHIP_VALUE_OUT_OF_RANGE, std::string(what) + " " + std::to_string(value) +
                                           " is outside what the SHT3x codes hold");
    return static_cast<std::uint16_t>(code);
}

}  // namespace

Sht31Sample Sht31Sample::fromCodes(std::uint16_t temperature, std::uint16_t humidity) noexcept {
    return {temperature, humidity, Sht31::celsiusFromCode(temperature),
            Sht31::humidityFromCode(humidity)};
}

Sht31Status Sht31Status::fromWord(std::uint16_t word) noexcept {
    return {.alertPending = (word & kAlertPending) != 0,
            .heaterOn = (word & kHeater) != 0,
            .humidityAlert = (word & kHumidityAlert) != 0,
            .temperatureAlert = (word & kTemperatureAlert) != 0,
            .resetDetected = (word & kResetDetected) != 0,
            .commandFailed = (word & kCommandFailed) != 0,
            .writeChecksumFailed = (word & kWriteChecksumFailed) != 0};
}

Sht31::Sht31(kalo::I2cBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Sht31") {}

Sht31::Sht31(ChipBus& bus, std::uint8_t address)
    : ChipDriver(bus, address, {kFirstAddress, kLastAddress}, "Sht31") {}

Sht31::~Sht31() = default;
Sht31::Sht31(Sht31&&) noexcept = default;
Sht31& Sht31::operator=(Sht31&&) noexcept = default;

std::uint8_t Sht31::crc8(std::span<const std::uint8_t> bytes) noexcept {
    std::uint8_t crc = 0xFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x31 : crc << 1);
    }
    return crc;
}

double Sht31::celsiusFromCode(std::uint16_t code) noexcept {
    return -45.0 + 175.0 * code / 65535.0;
}

double Sht31::humidityFromCode(std::uint16_t code) noexcept {
    return 100.0 * code / 65535.0;
}

std::uint16_t Sht31::codeFromCelsius(double celsius) {
    return trap("Sht31: codeFromCelsius",
                [&] { return codeIn(celsius, -45.0, 175.0, "A temperature of"); });
}

std::uint16_t Sht31::codeFromHumidity(double percent) {
    return trap("Sht31: codeFromHumidity",
                [&] { return codeIn(percent, 0.0, 100.0, "A humidity of"); });
}

std::uint16_t Sht31::limitWord(const Sht31Limit& limit) {
    const std::uint16_t t = codeFromCelsius(limit.temperature);
    const std::uint16_t rh = codeFromHumidity(limit.humidity);
    return static_cast<std::uint16_t>((rh & 0xFE00) | (t >> 7));
}

Sht31Limit Sht31::limitOfWord(std::uint16_t word) noexcept {
    return {celsiusFromCode(static_cast<std::uint16_t>((word & 0x01FF) << 7)),
            humidityFromCode(static_cast<std::uint16_t>(word & 0xFE00))};
}

std::uint16_t Sht31::singleShotCommand(Repeatability repeatability,
                                       ClockStretching stretching) noexcept {
    return kSingleShot[stretching == ClockStretching::On ? 1 : 0]
                      [static_cast<int>(repeatability) % 3];
}

std::uint16_t Sht31::periodicCommand(MeasurementRate rate, Repeatability repeatability) noexcept {
    return kPeriodic[static_cast<int>(rate) % 5][static_cast<int>(repeatability) % 3];
}

std::chrono::microseconds Sht31::measurementTime(Repeatability repeatability) noexcept {
    return std::chrono::microseconds(kMeasurementMicroseconds[static_cast<int>(repeatability) % 3]);
}

void Sht31::send(std::uint16_t command) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(command >> 8),
                                   static_cast<std::uint8_t>(command)};
    bus().write(address(), bytes);
}

template <std::size_t N>
std::array<std::uint16_t, N> Sht31::readWords(const char* what) {
    std::array<std::uint8_t, 3 * N> bytes{};
    bus().read(address(), bytes);
    std::array<std::uint16_t, N> words{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::span<const std::uint8_t> word(bytes.data() + 3 * i, 2);
        words[i] = static_cast<std::uint16_t>(word[0] << 8 | word[1]);
        const std::uint8_t expected = crc8(word);
        if (bytes[3 * i + 2] != expected)
            raise(TRANSFER_PEC_MISMATCH,
                  "The SHT3x's " + std::string(what) + " word " + hex(words[i], 4) +
                      " came with the CRC " + hex(bytes[3 * i + 2], 2) + ", not " +
                      hex(expected, 2) + ": the bytes were damaged on the bus");
    }
    return words;
}

Sht31Sample Sht31::measure(Repeatability repeatability, ClockStretching stretching) {
    return trap("Sht31: measure", [&] {
        send(singleShotCommand(repeatability, stretching));
        const auto time = measurementTime(repeatability);
        kalo::detail::chipClockSleep(time);
        // Until the chip acknowledges the read: it is measuring until then. Given up on when a
        // read begun after the limit is not acknowledged either.
        const auto giveUpAt = kalo::detail::chipClockNow() + kReadRetryLimit;
        for (;;) {
            const auto began = kalo::detail::chipClockNow();
            try {
                const auto words = readWords<2>("measurement");
                return Sht31Sample::fromCodes(words[0], words[1]);
            } catch (const Error& e) {
                if (e.number() != TRANSFER_ADDRESS_NACK) throw;
                if (began >= giveUpAt)
                    raise(CHIP_NO_RESULT,
                          "The SHT3x acknowledged no read of its measurement within " +
                              std::to_string((time + kReadRetryLimit).count() / 1000) + " ms");
            }
            kalo::detail::chipClockSleep(kReadRetryInterval);
        }
    });
}

void Sht31::startPeriodic(MeasurementRate rate, Repeatability repeatability) {
    trap("Sht31: startPeriodic", [&] { send(periodicCommand(rate, repeatability)); });
}

void Sht31::startAcceleratedPeriodic() {
    trap("Sht31: startAcceleratedPeriodic", [&] { send(kAcceleratedPeriodic); });
}

std::optional<Sht31Sample> Sht31::fetch() {
    return trap("Sht31: fetch", [&]() -> std::optional<Sht31Sample> {
        send(kFetch);
        try {
            const auto words = readWords<2>("measurement");
            return Sht31Sample::fromCodes(words[0], words[1]);
        } catch (const Error& e) {
            if (e.number() == TRANSFER_ADDRESS_NACK) return std::nullopt;  // no new sample
            throw;
        }
    });
}

void Sht31::stopPeriodic() {
    trap("Sht31: stopPeriodic", [&] { send(kBreak); });
}

std::uint16_t Sht31::statusWord() {
    return trap("Sht31: status", [&] {
        send(kReadStatus);
        return readWords<1>("status")[0];
    });
}

Sht31Status Sht31::status() {
    return Sht31Status::fromWord(statusWord());
}

void Sht31::clearStatus() {
    trap("Sht31: clearStatus", [&] { send(kClearStatus); });
}

void Sht31::softReset() {
    trap("Sht31: softReset", [&] {
        send(kSoftReset);
        kalo::detail::chipClockSleep(kSoftResetTime);
    });
}

void Sht31::heater(bool on) {
    trap("Sht31: heater", [&] { send(on ? kHeaterOn : kHeaterOff); });
}

std::uint32_t Sht31::serialNumber() {
    return trap("Sht31: serialNumber", [&] {
        send(kReadSerialNumber);
        const auto words = readWords<2>("serial number");
        return static_cast<std::uint32_t>(words[0]) << 16 | words[1];
    });
}

std::uint16_t Sht31::alertLimitWord(Sht31Alert which) {
    return trap("Sht31: alertLimit", [&] {
        send(kReadLimit[static_cast<int>(which) % 4]);
        return readWords<1>("alert limit")[0];
    });
}

void Sht31::alertLimitWord(Sht31Alert which, std::uint16_t word) {
    trap("Sht31: alertLimit", [&] {
        const std::uint16_t command = kWriteLimit[static_cast<int>(which) % 4];
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(word >> 8),
                                      static_cast<std::uint8_t>(word)};
        const std::uint8_t bytes[5] = {static_cast<std::uint8_t>(command >> 8),
                                       static_cast<std::uint8_t>(command), data[0], data[1],
                                       crc8(data)};
        bus().write(address(), bytes);
    });
}

Sht31Limit Sht31::alertLimit(Sht31Alert which) {
    return limitOfWord(alertLimitWord(which));
}

void Sht31::alertLimit(Sht31Alert which, const Sht31Limit& limit) {
    trap("Sht31: alertLimit", [&] { alertLimitWord(which, limitWord(limit)); });
}

std::span<const Register> Sht31::registers() noexcept {
    return kRegisters;
}

// ---- The chip type -----------------------------------------------------------------------------

namespace {

constexpr Measurement kMeasurements[] = {
    {"temperature", "Temperature", "temperature", kCelsius, -40, 125, 175.0 / 65535.0,
     "temperature"},
    {"humidity", "Humidity", "humidity", kPercentRelativeHumidity, 0, 100, 100.0 / 65535.0,
     "humidity"},
};

constexpr Command kCommands[] = {
    {"start_periodic", "Start measuring", "Measure once a second, high repeatability",
     "measuring once a second"},
    {"stop_periodic", "Stop measuring", "Break: stop periodic measurement", "periodic stopped"},
    {"heater_on", "Heater on", "Switch the heater on", "heater on"},
    {"heater_off", "Heater off", "Switch the heater off", "heater off"},
    {"clear_status", "Clear status", "Clear the alert and reset bits of the status",
     "status cleared"},
    {"soft_reset", "Soft reset", "Reset the chip (not while measuring periodically)", "chip reset"},
};

// The slowest periodic rate gives a sample every two seconds: a reading of a chip measuring
// periodically waits that long for one.
constexpr std::chrono::milliseconds kSlowestPeriod{2000};
constexpr std::chrono::milliseconds kFetchInterval{50};

// A reading measures once (a single shot): the SHT3x holds no result outside periodic mode, and
// a single shot changes none of its settings (heater, alert limits, mode) and no status bit the
// user set. A chip measuring periodically refuses a single shot (the command is not
// acknowledged): its newest periodic sample is fetched instead, which leaves it measuring.
class Sht31Device final : public ChipDevice {
  public:
    Sht31Device(ChipBus& bus, std::uint8_t address)
        : ChipDevice(Sht31::type()), chip_(bus, address) {}

    void read(Reading& into, const ReadOptions& options) override {
        if (options.values.empty()) into.registers.push_back({"status", chip_.statusWord()});
        if (options.conversion == Conversion::AsFound) {
            into.note = "The SHT3x holds no measurement to read as found: it measures when asked";
            return;
        }
        if (!wanted(options, "temperature") && !wanted(options, "humidity")) return;
        const Sht31Sample sample = measureOrFetch();
        into.registers.push_back({"temperature", sample.temperatureCode});
        into.registers.push_back({"humidity", sample.humidityCode});
        if (wanted(options, "temperature"))
            into.values.push_back({"temperature", sample.temperature, kCelsius});
        if (wanted(options, "humidity"))
            into.values.push_back({"humidity", sample.humidity, kPercentRelativeHumidity});
    }

    std::uint32_t readRegister(const Register& reg) override {
        if (reg.name == "status") return chip_.statusWord();
        const Sht31Sample sample = measureOrFetch();
        return reg.name == "humidity" ? sample.humidityCode : sample.temperatureCode;
    }

    void writeRegister(const Register& reg, std::uint32_t) override {
        trap("Sht31: writeRegister", [&] {
            raise(CHIP_VALUE_OUT_OF_RANGE, "The SHT3x's " + std::string(reg.name) +
                                               " is what a command returns: it cannot be written");
        });
    }

    void run(const Command& command) override {
        const std::string_view name = command.name;
        if (name == "start_periodic")
            chip_.startPeriodic(MeasurementRate::One);
        else if (name == "stop_periodic")
            chip_.stopPeriodic();
        else if (name == "heater_on")
            chip_.heater(true);
        else if (name == "heater_off")
            chip_.heater(false);
        else if (name == "clear_status")
            chip_.clearStatus();
        else if (name == "soft_reset")
            chip_.softReset();
        else
            ChipDevice::run(command);
    }

  private:
    Sht31Sample measureOrFetch() {
        try {
            return chip_.measure();
        } catch (const Error& e) {
            if (e.number() != TRANSFER_DATA_NACK) throw;
        }
        return trap("Sht31: measure", [&] {
            const auto giveUpAt = kalo::detail::chipClockNow() + kSlowestPeriod + kFetchInterval;
            for (;;) {
                const auto began = kalo::detail::chipClockNow();
                if (auto sample = chip_.fetch()) return *sample;
                if (began >= giveUpAt)
                    raise(CHIP_NO_RESULT,
                          "The SHT3x refused a single shot and gave no periodic sample either");
                kalo::detail::chipClockSleep(kFetchInterval);
            }
        });
    }

    Sht31 chip_;
};

constexpr std::uint8_t kReadStatusBytes[] = {kReadStatus >> 8, kReadStatus & 0xFF};

// A status word, told apart from what another chip at 0x44/0x45 gives by its CRC and the bits
// the data sheet gives as 0.
bool isStatusWord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 3 || Sht31::crc8(bytes.first(2)) != bytes[2]) return false;
    return (static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]) & kStatusZeroBits) == 0;
}

}  // namespace

const ChipType& Sht31::type() noexcept {
    static const ChipType type{
        .name = "sht31",
        .title = "SHT3x humidity and temperature sensor",
        .firstAddress = kFirstAddress,
        .lastAddress = kLastAddress,
        .defaultAddress = 0x44,
        .registers = kRegisters,
        .measurements = kMeasurements,
        .commands = kCommands,
        .conversionTime = measurementTime(Repeatability::High),
        .identify = {.write = kReadStatusBytes,
                     .length = 3,
                     .separateRead = true,
                     .matches = isStatusWord},
        .open = makeDevice<Sht31Device>,
    };
    return type;
}

}  // namespace kalo::chips

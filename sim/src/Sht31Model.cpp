#include "kalo_sim/Sht31Model.h"

#include <algorithm>
#include <cmath>

namespace kalo::sim {

namespace {

constexpr std::uint16_t kAlertPending = 0x8000, kHeater = 0x2000, kHumidityAlert = 0x0800,
                        kTemperatureAlert = 0x0400, kResetDetected = 0x0010,
                        kCommandFailed = 0x0002, kWriteCrcFailed = 0x0001;
constexpr std::uint16_t kPowerUpStatus = kAlertPending | kResetDetected;  // 0x8010

constexpr std::uint16_t kFetch = 0xE000, kBreak = 0x3093, kSoftReset = 0x30A2, kHeaterOn = 0x306D,
                        kHeaterOff = 0x3066, kReadStatus = 0xF32D, kClearStatus = 0x3041,
                        kReadSerial = 0x3780, kArt = 0x2B32;
constexpr std::uint16_t kReadLimit[4] = {0xE11F, 0xE114, 0xE109, 0xE102};
constexpr std::uint16_t kWriteLimit[4] = {0x611D, 0x6116, 0x610B, 0x6100};

// Single shot: command, repeatability (0 high, 1 medium, 2 low), clock stretching.
struct SingleShot {
    std::uint16_t command;
    int repeatability;
    bool stretching;
};
constexpr SingleShot kSingleShots[] = {{0x2400, 0, false}, {0x240B, 1, false}, {0x2416, 2, false},
                                       {0x2C06, 0, true},  {0x2C0D, 1, true},  {0x2C10, 2, true}};
// Periodic: the command's first byte by rate, then its second byte by repeatability.
struct Periodic {
    std::uint8_t first;
    double perSecond;
    std::uint8_t second[3];
};
constexpr Periodic kPeriodics[] = {{0x20, 0.5, {0x32, 0x24, 0x2F}},
                                   {0x21, 1, {0x30, 0x26, 0x2D}},
                                   {0x22, 2, {0x36, 0x20, 0x2B}},
                                   {0x23, 4, {0x34, 0x22, 0x29}},
                                   {0x27, 10, {0x37, 0x21, 0x2A}}};
// The longest single shot by repeatability, in chip milliseconds.
constexpr double kMeasurementMs[3] = {15.0, 6.0, 4.0};
constexpr double kSoftResetMs = 1.5;

int limitWriteIndex(std::uint16_t command) {
    for (int i = 0; i < 4; ++i)
        if (kWriteLimit[i] == command) return i;
    return -1;
}

std::uint16_t limitWord(double degreesCelsius, double percent) {
    return static_cast<std::uint16_t>((Sht31Model::humidityCode(percent) & 0xFE00) |
                                      (Sht31Model::temperatureCode(degreesCelsius) >> 7));
}

}  // namespace

Sht31Model::Sht31Model() {
    onPowerCycle();
}

std::uint8_t Sht31Model::crc(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t crc = 0xFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x31 : crc << 1);
    }
    return crc;
}

std::uint16_t Sht31Model::temperatureCode(double degreesCelsius) {
    return static_cast<std::uint16_t>(
        std::clamp(std::round((degreesCelsius + 45.0) * 65535.0 / 175.0), 0.0, 65535.0));
}

std::uint16_t Sht31Model::humidityCode(double percent) {
    return static_cast<std::uint16_t>(
        std::clamp(std::round(percent * 65535.0 / 100.0), 0.0, 65535.0));
}

void Sht31Model::setTemperature(double degreesCelsius) {
    auto guard = lock();
    advance();
    sensedTemperature_ = degreesCelsius;
}

void Sht31Model::setHumidity(double percent) {
    auto guard = lock();
    advance();
    sensedHumidity_ = percent;
}

double Sht31Model::temperature() const {
    auto guard = lock();
    return sensedTemperature_;
}

double Sht31Model::humidity() const {
    auto guard = lock();
    return sensedHumidity_;
}

std::uint16_t Sht31Model::status() const {
    auto guard = lock();
    return status_;
}

bool Sht31Model::heaterOn() const {
    auto guard = lock();
    return (status_ & kHeater) != 0;
}

bool Sht31Model::measuringPeriodically() const {
    auto guard = lock();
    return mode_ == Mode::Periodic;
}

std::uint16_t Sht31Model::alertLimit(int index) const {
    auto guard = lock();
    return limits_[index & 3];
}

std::vector<Sensed> Sht31Model::sensed() const {
    auto guard = lock();
    return {{"temperature", "degC", -40, 125, sensedTemperature_, false},
            {"humidity", "%RH", 0, 100, sensedHumidity_, false}};
}

void Sht31Model::onSense(std::string_view quantity, double value) {
    if (quantity == "humidity")
        setHumidity(value);
    else
        setTemperature(value);
}

void Sht31Model::track(std::uint16_t t, std::uint16_t rh) {
    // Limits hold the top 9 bits of the temperature code and the top 7 of the humidity code.
    auto temperatureOf = [](std::uint16_t word) { return word & 0x01FF; };
    auto humidityOf = [](std::uint16_t word) { return word >> 9; };
    const int t9 = t >> 7, rh7 = rh >> 9;
    auto follow = [&](bool& alert, int value, auto part) {
        if (value >= part(limits_[0]) || value <= part(limits_[3]))
            alert = true;
        else if (value < part(limits_[1]) && value > part(limits_[2]))
            alert = false;
    };
    follow(temperatureAlert_, t9, temperatureOf);
    follow(humidityAlert_, rh7, humidityOf);
    status_ = static_cast<std::uint16_t>(status_ & ~(kTemperatureAlert | kHumidityAlert));
    if (temperatureAlert_) status_ |= kTemperatureAlert | kAlertPending;
    if (humidityAlert_) status_ |= kHumidityAlert | kAlertPending;
}

void Sht31Model::measureNow() {
    const std::uint16_t t = temperatureCode(sensedTemperature_);
    const std::uint16_t rh = humidityCode(sensedHumidity_);
    std::vector<std::uint8_t> bytes = {
        static_cast<std::uint8_t>(t >> 8),  static_cast<std::uint8_t>(t),  0,
        static_cast<std::uint8_t>(rh >> 8), static_cast<std::uint8_t>(rh), 0};
    bytes[2] = crc(&bytes[0], 2);
    bytes[5] = crc(&bytes[3], 2);
    sample_ = std::move(bytes);
    track(t, rh);
}

void Sht31Model::advance() {
    const auto t = now();
    if (mode_ == Mode::SingleShot && t >= measurementEnd_) {
        measureNow();
        mode_ = Mode::Idle;
    } else if (mode_ == Mode::Periodic && t >= nextSample_) {
        measureNow();  // only the newest sample is kept
        if (period_.count() <= 0)
            nextSample_ = t;
        else
            nextSample_ += period_ * ((t - nextSample_) / period_ + 1);
    }
}

void Sht31Model::reply(std::vector<std::uint16_t> words) {
    reply_.clear();
    for (std::uint16_t w : words) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(w >> 8),
                                       static_cast<std::uint8_t>(w)};
        reply_.insert(reply_.end(), {bytes[0], bytes[1], crc(bytes, 2)});
    }
}

bool Sht31Model::takeCommand(std::uint16_t command) {
    auto taken = [&] {
        status_ = static_cast<std::uint16_t>(status_ & ~kCommandFailed);
        return true;
    };
    auto refused = [&] {
        status_ |= kCommandFailed;
        return false;
    };
    const bool periodic = mode_ == Mode::Periodic;
    // A reply or a single shot's result not read is lost with the next command; a periodic
    // sample stays for its fetch.
    reply_.clear();
    fetchPending_ = false;
    if (!periodic) sample_.reset();
    if (command == kReadStatus) {
        reply({status_});  // shows the command before it: bit 1 is left as it was
        return true;
    }
    if (command == kFetch) {
        if (!periodic) return refused();
        fetchPending_ = true;
        return taken();
    }
    if (command == kBreak) {
        mode_ = Mode::Idle;
        if (periodic) sample_.reset();
        return taken();
    }
    if (command == kHeaterOn || command == kHeaterOff) {
        status_ = static_cast<std::uint16_t>(command == kHeaterOn ? status_ | kHeater
                                                                  : status_ & ~kHeater);
        return taken();
    }
    if (command == kClearStatus) {
        status_ = static_cast<std::uint16_t>(
            status_ & ~(kAlertPending | kHumidityAlert | kTemperatureAlert | kResetDetected));
        temperatureAlert_ = humidityAlert_ = false;
        return taken();
    }
    for (int i = 0; i < 4; ++i)
        if (command == kReadLimit[i]) {
            reply({limits_[i]});
            return taken();
        }
    if (periodic) return refused();  // everything else waits for a break
    for (const SingleShot& s : kSingleShots)
        if (command == s.command) {
            mode_ = Mode::SingleShot;
            stretching_ = s.stretching;
            sample_.reset();
            measurementEnd_ =
                clock().after(SimClock::ChipDuration(kMeasurementMs[s.repeatability]));
            return taken();
        }
    for (const Periodic& p : kPeriodics)
        for (int r = 0; r < 3; ++r)
            if (command == (p.first << 8 | p.second[r])) {
                mode_ = Mode::Periodic;
                sample_.reset();
                period_ = clock().scaled(SimClock::ChipDuration(1000.0 / p.perSecond));
                nextSample_ = clock().after(SimClock::ChipDuration(kMeasurementMs[r]));
                return taken();
            }
    if (command == kArt) {
        mode_ = Mode::Periodic;
        sample_.reset();
        period_ = clock().scaled(SimClock::ChipDuration(250.0));
        nextSample_ = clock().after(SimClock::ChipDuration(kMeasurementMs[0]));
        return taken();
    }
    if (command == kReadSerial) {
        reply({static_cast<std::uint16_t>(kSerialNumber >> 16),
               static_cast<std::uint16_t>(kSerialNumber)});
        return taken();
    }
    if (command == kSoftReset) {
        onPowerCycle();
        busyUntil_ = clock().after(SimClock::ChipDuration(kSoftResetMs));
        return true;
    }
    return refused();
}

bool Sht31Model::onAddress(bool read) {
    advance();
    received_.clear();
    refused_ = false;
    readIndex_ = 0;
    const auto t = now();
    if (t < busyUntil_) return false;
    if (mode_ == Mode::SingleShot) {
        // Measuring. A stretching command's read would have its clock held until the result:
        // the result is given at once.
        if (!(read && stretching_)) return false;
        measureNow();
        mode_ = Mode::Idle;
    }
    if (!read) return true;
    if (!reply_.empty()) return true;  // a status word, a serial number, an alert limit
    // A fetched periodic sample, or a single shot's result: given once.
    const bool resultAsked = fetchPending_ || mode_ != Mode::Periodic;
    if (!resultAsked || !sample_) return false;
    fetchPending_ = false;
    reply_ = std::move(*sample_);
    sample_.reset();
    return true;
}

bool Sht31Model::onWrite(std::uint8_t byte) {
    advance();
    if (refused_) return false;
    received_.push_back(byte);
    const std::size_t n = received_.size();
    if (n == 1) return true;
    const auto command = static_cast<std::uint16_t>(received_[0] << 8 | received_[1]);
    const int limit = limitWriteIndex(command);
    if (n == 2) {
        if (limit >= 0) {
            status_ = static_cast<std::uint16_t>(status_ & ~kCommandFailed);
            return true;  // its word and CRC follow
        }
        if (!takeCommand(command)) refused_ = true;
        return !refused_;
    }
    if (limit < 0 || n > 5) return false;
    if (n < 5) return true;
    if (crc(&received_[2], 2) != received_[4]) {
        status_ |= kWriteCrcFailed;
        return false;
    }
    status_ = static_cast<std::uint16_t>(status_ & ~kWriteCrcFailed);
    limits_[limit] = static_cast<std::uint16_t>(received_[2] << 8 | received_[3]);
    return true;
}

std::uint8_t Sht31Model::onRead() {
    return readIndex_ < reply_.size() ? reply_[readIndex_++] : 0xFF;
}

void Sht31Model::onEnd(bool /*stop*/) {
    // A reply being read is given once; one still waiting for its read stays.
    if (readIndex_ > 0) reply_.clear();
    received_.clear();
    refused_ = false;
    readIndex_ = 0;
}

void Sht31Model::onPowerCycle() {
    status_ = kPowerUpStatus;
    mode_ = Mode::Idle;
    stretching_ = false;
    busyUntil_ = {};
    sample_.reset();
    reply_.clear();
    fetchPending_ = false;
    limits_[0] = limitWord(60, 80);
    limits_[1] = limitWord(58, 79);
    limits_[2] = limitWord(-9, 22);
    limits_[3] = limitWord(-10, 20);
    temperatureAlert_ = humidityAlert_ = false;
    received_.clear();
    refused_ = false;
    readIndex_ = 0;
}

}  // namespace kalo::sim

#include "kalo_sim/Bme280Model.h"

#include <algorithm>
#include <cmath>

namespace kalo::sim {

namespace {

// The calibration words: dig_T1..T3 and P1..P9 of the data sheet's worked example, a typical
// part's humidity words with dig_H3 = 0.
constexpr double T1 = 27504, T2 = 26435, T3 = -1000;
constexpr double P1 = 36477, P2 = -10685, P3 = 3024, P4 = 2855, P5 = 140, P6 = -7, P7 = 15500,
                 P8 = -14600, P9 = 6000;
constexpr double H1 = 75, H2 = 362, H3 = 0, H4 = 313, H5 = 50, H6 = 30;

// The same words as the NVM holds them: 0x88..0xA1 (0xA0 unused) and 0xE1..0xE7, with H4 and
// H5 sharing the nibbles of 0xE5.
constexpr std::uint8_t kCalibration88[26] = {0x70, 0x6B, 0x43, 0x67, 0x18, 0xFC, 0x7D, 0x8E, 0x43,
                                             0xD6, 0xD0, 0x0B, 0x27, 0x0B, 0x8C, 0x00, 0xF9, 0xFF,
                                             0x8C, 0x3C, 0xF8, 0xC6, 0x70, 0x17, 0x00, 0x4B};
constexpr std::uint8_t kCalibrationE1[7] = {0x6A, 0x01, 0x00, 0x13, 0x29, 0x03, 0x1E};

constexpr std::uint8_t kChipId = 0x60;
constexpr std::uint8_t kResetRegister = 0xE0, kResetWord = 0xB6;
constexpr std::uint8_t kCtrlHum = 0xF2, kStatus = 0xF3, kCtrlMeas = 0xF4, kConfig = 0xF5,
                       kData = 0xF7;
constexpr std::uint8_t kMeasuringBit = 0x08, kImUpdateBit = 0x01;
constexpr std::uint8_t kReservedConfigBit = 0x02;
constexpr std::uint32_t kSkipped20 = 0x80000, kSkipped16 = 0x8000;
constexpr std::uint32_t kMost20 = 0xFFFFF, kMost16 = 0xFFFF;

constexpr std::array<std::uint8_t, 8> kDataAtReset = {0x80, 0x00, 0x00, 0x80,
                                                      0x00, 0x00, 0x80, 0x00};

// t_sb in ms by its code.
constexpr double kStandbyMilliseconds[8] = {0.5, 62.5, 125, 250, 500, 1000, 10, 20};

int factor(int osrs) {
    return osrs == 0 ? 0 : 1 << (std::min(osrs, 5) - 1);
}

// ---- The data sheet's double-precision compensation, forwards and inverted ----

double temperatureFine(double adcT) {
    const double v1 = (adcT / 16384.0 - T1 / 1024.0) * T2;
    const double d = adcT / 131072.0 - T1 / 8192.0;
    return v1 + d * d * T3;
}

// The pressure formula's two terms that depend on t_fine alone (w1, w2 of the data sheet).
void pressureTerms(double tFine, double& w1, double& w2) {
    const double v = tFine / 2.0 - 64000.0;
    w2 = v * v * P6 / 32768.0;
    w2 = w2 + v * P5 * 2.0;
    w2 = w2 / 4.0 + P4 * 65536.0;
    w1 = (P3 * v * v / 524288.0 + P2 * v) / 524288.0;
    w1 = (1.0 + w1 / 32768.0) * P1;
}

// The humidity formula's factor and offset that depend on t_fine alone: before its final
// correction the value is (adc_H - offset) * factor.
void humidityTerms(double tFine, double& offset, double& scale) {
    const double h = tFine - 76800.0;
    offset = H4 * 64.0 + H5 / 16384.0 * h;
    scale = H2 / 65536.0 * (1.0 + H6 / 67108864.0 * h * (1.0 + H3 / 67108864.0 * h));
}

// The 20-bit temperature code, as a fraction, whose value is `celsius`: with u = adc_T -
// 16 * T1 the formula is 5120 T = T2 u / 2^14 + T3 u^2 / 2^34, the root nearest the linear one.
double temperatureCode(double celsius) {
    const double a = T3 / 17179869184.0, b = T2 / 16384.0, c = -5120.0 * celsius;
    const double u = a == 0 ? -c / b : (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    return u + 16.0 * T1;
}

// The 20-bit pressure code for `pascals` at `tFine`: the final correction p + (P9 p^2 / 2^31 +
// P8 p / 2^15 + P7) / 16 solved for p, then p = (2^20 - adc_P - w2 / 4096) * 6250 / w1.
double pressureCode(double pascals, double tFine) {
    double w1 = 0, w2 = 0;
    pressureTerms(tFine, w1, w2);
    const double a = P9 / 34359738368.0, b = 1.0 + P8 / 524288.0, c = P7 / 16.0 - pascals;
    const double p = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    return 1048576.0 - w2 / 4096.0 - p * w1 / 6250.0;
}

// The 16-bit humidity code for `percent` at `tFine`: x (1 - H1 x / 2^19) = RH solved for its
// smaller root x, the value before the correction.
double humidityCode(double percent, double tFine) {
    const double k = H1 / 524288.0;
    const double x = k == 0 ? percent : (1.0 - std::sqrt(1.0 - 4 * k * percent)) / (2 * k);
    double offset = 0, scale = 0;
    humidityTerms(tFine, offset, scale);
    return x / scale + offset;
}

// A code of `bits` valid bits within a 20-bit word: the step nearest to `code`, within the word,
// never the skipped channel's code.
std::uint32_t quantised(double code, int bits, std::uint32_t most, std::uint32_t skipped) {
    const double step = std::ldexp(1.0, (most == kMost20 ? 20 : 16) - bits);
    const double top = std::floor(most / step) * step;
    double q = std::clamp(std::round(code / step) * step, 0.0, top);
    if (static_cast<std::uint32_t>(q) == skipped) q += code < q ? -step : step;
    return static_cast<std::uint32_t>(q);
}

}  // namespace

Bme280Model::Bme280Model() {
    data_ = kDataAtReset;
}

double Bme280Model::measurementMilliseconds(int osrsT, int osrsP, int osrsH) {
    const int t = factor(osrsT), p = factor(osrsP), h = factor(osrsH);
    return 1.25 + 2.3 * t + (p > 0 ? 2.3 * p + 0.575 : 0) + (h > 0 ? 2.3 * h + 0.575 : 0);
}

Bme280Model::Codes Bme280Model::codesFor(double degreesCelsius, double hectopascals,
                                         double percent) {
    const std::uint32_t t = quantised(temperatureCode(degreesCelsius), 20, kMost20, kSkipped20);
    const double tFine = std::trunc(temperatureFine(t));
    return {t, quantised(pressureCode(hectopascals * 100.0, tFine), 20, kMost20, kSkipped20),
            quantised(humidityCode(percent, tFine), 16, kMost16, kSkipped16)};
}

void Bme280Model::setTemperature(double degreesCelsius) {
    auto guard = lock();
    advance();
    temperature_ = degreesCelsius;
}

void Bme280Model::setPressure(double hectopascals) {
    auto guard = lock();
    advance();
    pressure_ = hectopascals;
}

void Bme280Model::setHumidity(double percent) {
    auto guard = lock();
    advance();
    humidity_ = percent;
}

double Bme280Model::temperature() const {
    auto guard = lock();
    return temperature_;
}

double Bme280Model::pressure() const {
    auto guard = lock();
    return pressure_;
}

double Bme280Model::humidity() const {
    auto guard = lock();
    return humidity_;
}

std::vector<Sensed> Bme280Model::sensed() const {
    auto guard = lock();
    return {{"temperature", "degC", -40, 85, temperature_, false},
            {"pressure", "hPa", 300, 1100, pressure_, false},
            {"humidity", "%RH", 0, 100, humidity_, false}};
}

void Bme280Model::onSense(std::string_view quantity, double value) {
    // Through the setters, which take the bus lock.
    if (quantity == "temperature")
        setTemperature(value);
    else if (quantity == "pressure")
        setPressure(value);
    else
        setHumidity(value);
}

std::uint8_t Bme280Model::reg(std::uint8_t address) const {
    auto guard = lock();
    auto* self = const_cast<Bme280Model*>(this);
    self->advance();
    if (address >= kData && address < kData + 8) return data_[address - kData];
    return readRegister(address);
}

bool Bme280Model::measuring() const {
    auto guard = lock();
    const_cast<Bme280Model*>(this)->advance();
    return (readRegister(kStatus) & kMeasuringBit) != 0;
}

std::uint8_t Bme280Model::humidityOversampling() const {
    auto guard = lock();
    return humLatched_;
}

double Bme280Model::measurementTime() const {
    return measurementMilliseconds(ctrlMeas_ >> 5, (ctrlMeas_ >> 2) & 7, humLatched_);
}

double Bme280Model::standbyTime() const {
    return kStandbyMilliseconds[config_ >> 5];
}

void Bme280Model::startMeasurement(SimClock::Clock::time_point at) {
    measureEnd_ = at + clock().scaled(SimClock::ChipDuration(measurementTime()));
    measuring_ = true;
}

// One measurement's end: each channel's code from what is sensed now, through the IIR filter
// where it is on.
void Bme280Model::finishMeasurement() {
    const int osrsT = ctrlMeas_ >> 5, osrsP = (ctrlMeas_ >> 2) & 7, osrsH = humLatched_;
    const int filter = std::min((config_ >> 2) & 7, 4);
    const double coefficient = filter == 0 ? 1 : 1 << filter;
    const double exactT = temperatureCode(temperature_);
    auto filtered = [&](double& state, double code) {
        state = filter == 0 || !filtered_ ? code : (state * (coefficient - 1) + code) / coefficient;
        return state;
    };
    // 16 bits at x1, one more for each oversampling step; 20 through the filter.
    auto bits = [&](int osrs) { return filter != 0 ? 20 : 15 + std::min(osrs, 5); };
    std::uint32_t t = kSkipped20, p = kSkipped20, h = kSkipped16;
    if (osrsT != 0) {
        t = quantised(filtered(filteredT_, exactT), bits(osrsT), kMost20, kSkipped20);
        const double tFine = std::trunc(temperatureFine(t));
        if (osrsP != 0)
            p = quantised(filtered(filteredP_, pressureCode(pressure_ * 100.0, tFine)), bits(osrsP),
                          kMost20, kSkipped20);
        if (osrsH != 0) h = quantised(humidityCode(humidity_, tFine), 16, kMost16, kSkipped16);
    }
    filtered_ = filter != 0 && osrsT != 0 && osrsP != 0;
    data_ = {static_cast<std::uint8_t>(p >> 12),         static_cast<std::uint8_t>(p >> 4),
             static_cast<std::uint8_t>((p & 0x0F) << 4), static_cast<std::uint8_t>(t >> 12),
             static_cast<std::uint8_t>(t >> 4),          static_cast<std::uint8_t>((t & 0x0F) << 4),
             static_cast<std::uint8_t>(h >> 8),          static_cast<std::uint8_t>(h)};
}

void Bme280Model::advance() {
    const auto t = now();
    // Measurements are carried out one by one, enough of them for the IIR filter to settle on
    // what is sensed; a normal mode left alone longer skips the cycles beyond them.
    for (int left = 1024; left > 0; --left) {
        if (measuring_ && t >= measureEnd_) {
            finishMeasurement();
            measuring_ = false;
            if ((ctrlMeas_ & 3) != 3) {
                ctrlMeas_ &= static_cast<std::uint8_t>(~3);  // forced: back to sleep
                return;
            }
            nextStart_ = measureEnd_ + clock().scaled(SimClock::ChipDuration(standbyTime()));
            normalWaiting_ = true;
        } else if (normalWaiting_ && t >= nextStart_) {
            normalWaiting_ = false;
            startMeasurement(nextStart_);
        } else {
            return;
        }
    }
    const auto period = std::max<SimClock::Clock::duration>(
        clock().scaled(SimClock::ChipDuration(measurementTime() + standbyTime())),
        std::chrono::nanoseconds(1));
    auto& start = normalWaiting_ ? nextStart_ : measureEnd_;
    if (t >= start) start += period * ((t - start) / period + 1);
}

void Bme280Model::reset() {
    ctrlHum_ = 0;
    humLatched_ = 0;
    ctrlMeas_ = 0;
    config_ = 0;
    data_ = kDataAtReset;
    filtered_ = false;
    measuring_ = false;
    normalWaiting_ = false;
    startUpEnd_ = clock().after(SimClock::ChipDuration(kStartUpMilliseconds));
}

void Bme280Model::writeRegister(std::uint8_t address, std::uint8_t value) {
    switch (address) {
        case kResetRegister:
            if (value == kResetWord) reset();
            break;
        case kCtrlHum:
            ctrlHum_ = value & 0x07;
            break;
        case kCtrlMeas:
            ctrlMeas_ = value;
            humLatched_ = ctrlHum_;
            measuring_ = false;
            normalWaiting_ = false;
            if ((value & 3) != 0) startMeasurement(now());
            break;
        case kConfig:
            if ((ctrlMeas_ & 3) == 3) break;  // ignored in normal mode
            config_ = value & static_cast<std::uint8_t>(~kReservedConfigBit);
            if (((config_ >> 2) & 7) == 0) filtered_ = false;
            break;
        default:
            break;  // read-only or unused
    }
}

std::uint8_t Bme280Model::readRegister(std::uint8_t address) const {
    if (address >= 0x88 && address <= 0xA1) return kCalibration88[address - 0x88];
    if (address >= 0xE1 && address <= 0xE7) return kCalibrationE1[address - 0xE1];
    switch (address) {
        case 0xD0:
            return kChipId;
        case kCtrlHum:
            return ctrlHum_;
        case kStatus:
            return static_cast<std::uint8_t>(
                (measuring_ && now() < measureEnd_ ? kMeasuringBit : 0) |
                (now() < startUpEnd_ ? kImUpdateBit : 0));
        case kCtrlMeas:
            return ctrlMeas_;
        case kConfig:
            return config_;
        default:
            break;
    }
    if (address >= kData && address < kData + 8)
        return (reading_ ? latched_ : data_)[address - kData];
    return 0x00;
}

bool Bme280Model::onAddress(bool read) {
    advance();
    reading_ = read;
    haveRegister_ = false;
    if (read) latched_ = data_;
    return true;
}

bool Bme280Model::onWrite(std::uint8_t byte) {
    advance();
    if (!haveRegister_) {
        writeRegister_ = byte;
        pointer_ = byte;
        haveRegister_ = true;
    } else {
        writeRegister(writeRegister_, byte);
        haveRegister_ = false;
    }
    return true;
}

std::uint8_t Bme280Model::onRead() {
    const std::uint8_t value = readRegister(pointer_);
    pointer_ = static_cast<std::uint8_t>(pointer_ + 1);
    return value;
}

void Bme280Model::onEnd(bool) {
    advance();
    reading_ = false;
    haveRegister_ = false;
}

void Bme280Model::onPowerCycle() {
    reset();
    pointer_ = 0;
    reading_ = false;
    haveRegister_ = false;
}

}  // namespace kalo::sim

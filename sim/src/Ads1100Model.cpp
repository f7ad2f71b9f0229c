#include "kalo_sim/Ads1100Model.h"

#include <algorithm>
#include <cmath>

namespace kalo::sim {

namespace {
constexpr std::uint8_t kStartBusyBit = 0x80;
constexpr std::uint8_t kSingleBit = 0x10;

std::int32_t minCode(int dataRateField) {
    switch (dataRateField & 0x03) {
        case 0:
            return -2048;
        case 1:
            return -8192;
        case 2:
            return -16384;
        default:
            return -32768;
    }
}
}  // namespace

Ads1100Model::Ads1100Model() {
    onPowerCycle();
}

double Ads1100Model::conversionMilliseconds(int dataRateField) {
    switch (dataRateField & 0x03) {
        case 0:
            return 1000.0 / 128.0;
        case 1:
            return 1000.0 / 32.0;
        case 2:
            return 1000.0 / 16.0;
        default:
            return 1000.0 / 8.0;
    }
}

void Ads1100Model::setInputVoltage(double volts) {
    auto guard = lock();
    // Settles a conversion that is already over with the old voltage; one still running will use
    // the new voltage when it ends.
    advance();
    vin_ = volts;
}

void Ads1100Model::setInputs(double vinPlus, double vinMinus) {
    setInputVoltage(vinPlus - vinMinus);
}

double Ads1100Model::inputVoltage() const {
    auto guard = lock();
    return vin_;
}

void Ads1100Model::setVdd(double volts) {
    auto guard = lock();
    advance();
    vdd_ = volts;
}

double Ads1100Model::vdd() const {
    auto guard = lock();
    return vdd_;
}

std::uint8_t Ads1100Model::configuration() const {
    auto guard = lock();
    // Conversions are settled lazily, so even a const query may have to store a finished result
    // first.
    const_cast<Ads1100Model*>(this)->advance();
    return configurationByte();
}

std::int16_t Ads1100Model::outputRegister() const {
    auto guard = lock();
    const_cast<Ads1100Model*>(this)->advance();
    return output_;
}

bool Ads1100Model::converting() const {
    auto guard = lock();
    const_cast<Ads1100Model*>(this)->advance();
    return converting_;
}

// The code the present inputs and configuration would give, whether or not a conversion has
// produced it yet.
std::int16_t Ads1100Model::expectedCode() const {
    auto guard = lock();
    return code();
}

std::int16_t Ads1100Model::code() const {
    const std::int32_t low = minCode((config_ >> 2) & 0x03);
    const int gain = 1 << (config_ & 0x03);
    if (vdd_ <= 0.0) return 0;
    // With configuration 0x0C, 1.0 V in and a 5.0 V supply this is 32768 * 1 * 1.0 / 5.0 = 6553.6,
    // rounded to 6554. An input equal to the supply gives 32768, clipped to 32767.
    const double exact = -static_cast<double>(low) * gain * vin_ / vdd_;
    const double clipped =
        std::clamp(exact, static_cast<double>(low), static_cast<double>(-low - 1));
    return static_cast<std::int16_t>(std::lround(clipped));
}

void Ads1100Model::startConversion() {
    converting_ = true;
    conversionEnd_ =
        clock().after(SimClock::ChipDuration(conversionMilliseconds((config_ >> 2) & 0x03)));
}

void Ads1100Model::advance() {
    if (!converting_) return;
    const auto t = now();
    if (t < conversionEnd_) return;
    output_ = code();
    if ((config_ & kSingleBit) != 0) {
        converting_ = false;
        return;
    }
    const auto period =
        clock().scaled(SimClock::ChipDuration(conversionMilliseconds((config_ >> 2) & 0x03)));
    // A tiny time scale can round the period to zero, which would divide by zero below.
    if (period.count() <= 0) {
        conversionEnd_ = t;
        return;
    }
    // Skips all periods missed since the last call and keeps the phase: 300 ms late with a 125 ms
    // period adds 3 periods, so the next end lies 75 ms ahead.
    conversionEnd_ += period * ((t - conversionEnd_) / period + 1);
}

bool Ads1100Model::onAddress(bool read) {
    advance();
    reading_ = read;
    // The read sees the chip as it was when its address came: a conversion that ends meanwhile
    // neither tears the two output bytes nor makes the configuration byte disagree with them.
    latched_ = output_;
    latchedConfig_ = configurationByte();
    writeCount_ = 0;
    readIndex_ = 0;
    return true;
}

bool Ads1100Model::onWrite(std::uint8_t byte) {
    advance();
    if (writeCount_++ > 0) return false;
    const bool wasSingle = (config_ & kSingleBit) != 0;
    config_ = static_cast<std::uint8_t>(byte & 0x1F);
    const bool single = (config_ & kSingleBit) != 0;
    if (!single) {
        // A continuous conversion already running keeps its end time; a new data rate counts from
        // the next period.
        if (wasSingle || !converting_) startConversion();
    } else {
        // Leaving continuous mode abandons the running conversion, and output_ keeps the last
        // result.
        if (!wasSingle) converting_ = false;
        if ((byte & kStartBusyBit) != 0 && !converting_) startConversion();
    }
    return true;
}

std::uint8_t Ads1100Model::onRead() {
    const int index = readIndex_++;
    if (index == 0) return static_cast<std::uint8_t>(static_cast<std::uint16_t>(latched_) >> 8);
    if (index == 1) return static_cast<std::uint8_t>(static_cast<std::uint16_t>(latched_) & 0xFF);
    return latchedConfig_;
}

std::uint8_t Ads1100Model::configurationByte() const {
    // The busy bit is never stored in config_; it is always set in continuous mode, so 0x0C reads
    // as 0x8C.
    const bool busy = (config_ & kSingleBit) == 0 || converting_;
    return static_cast<std::uint8_t>((busy ? kStartBusyBit : 0x00) | config_);
}

void Ads1100Model::onEnd(bool /*stop*/) {
    writeCount_ = 0;
    readIndex_ = 0;
}

void Ads1100Model::onPowerCycle() {
    config_ = 0x0C;
    output_ = 0;
    reading_ = false;
    writeCount_ = 0;
    readIndex_ = 0;
    startConversion();
}

std::vector<Sensed> Ads1100Model::sensed() const {
    return {{"voltage", "V", -10, 10, inputVoltage(), false}};
}

void Ads1100Model::onSense(std::string_view, double value) {
    // Through the setter, which takes the bus lock.
    setInputVoltage(value);
}

}  // namespace kalo::sim

#include "kalo_sim/Ads1115Model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace kalo::sim {

namespace {

constexpr std::uint16_t kOsBit = 0x8000;
constexpr std::uint16_t kSingleShotBit = 0x0100;

double dataRateSps(int code) {
    static constexpr double kRates[] = {8, 16, 32, 64, 128, 250, 475, 860};
    return kRates[code & 0x07];
}

double fullScaleVolts(int pga) {
    static constexpr double kRanges[] = {6.144, 4.096, 2.048, 1.024, 0.512, 0.256, 0.256, 0.256};
    return kRanges[pga & 0x07];
}

int dataRateOf(std::uint16_t config) {
    return (config >> 5) & 0x07;
}

}  // namespace

Ads1115Model::Ads1115Model() : PointerRegisterModel(0x03, ReadLatch::AtAddress) {
    onPowerCycle();
}

double Ads1115Model::conversionMilliseconds(int dataRate) {
    return 1000.0 / dataRateSps(dataRate);
}

void Ads1115Model::setInput(int input, double volts) {
    if (input < 0 || input > 3) throw std::invalid_argument("the ADS1115 has inputs AIN0 to AIN3");
    auto guard = lock();
    advance();
    inputs_[static_cast<std::size_t>(input)] = volts;
}

double Ads1115Model::input(int input) const {
    if (input < 0 || input > 3) throw std::invalid_argument("the ADS1115 has inputs AIN0 to AIN3");
    auto guard = lock();
    return inputs_[static_cast<std::size_t>(input)];
}

std::vector<Sensed> Ads1115Model::sensed() const {
    auto guard = lock();
    std::vector<Sensed> quantities;
    for (int i = 0; i < 4; ++i)
        quantities.push_back({"ain" + std::to_string(i), "V", -0.3, 5.8,
                              inputs_[static_cast<std::size_t>(i)], false});
    return quantities;
}

void Ads1115Model::onSense(std::string_view quantity, double value) {
    // "ain0".."ain3", checked by sense(); through the setter, which takes the bus lock.
    setInput(quantity.back() - '0', value);
}

std::uint16_t Ads1115Model::registerValue(std::uint8_t pointer) const {
    auto guard = lock();
    const_cast<Ads1115Model*>(this)->advance();
    return read(pointer);
}

bool Ads1115Model::alertAsserted() const {
    auto guard = lock();
    const_cast<Ads1115Model*>(this)->advance();
    return alert_;
}

bool Ads1115Model::alertPinHigh() const {
    const bool asserted = alertAsserted();
    auto guard = lock();
    const bool activeHigh = (config_ & 0x0008) != 0;
    return asserted == activeHigh;
}

std::int16_t Ads1115Model::code() const {
    const int mux = (config_ >> 12) & 0x07;
    auto pin = [this](int i) { return inputs_[static_cast<std::size_t>(i)]; };
    double volts = 0;
    switch (mux) {
        case 0:
            volts = pin(0) - pin(1);
            break;
        case 1:
            volts = pin(0) - pin(3);
            break;
        case 2:
            volts = pin(1) - pin(3);
            break;
        case 3:
            volts = pin(2) - pin(3);
            break;
        default:
            volts = pin(mux - 4);  // to GND
    }
    const double exact = volts * 32768.0 / fullScaleVolts((config_ >> 9) & 0x07);
    return static_cast<std::int16_t>(std::clamp(std::round(exact), -32768.0, 32767.0));
}

bool Ads1115Model::conversionReadyMode() const {
    return (static_cast<std::uint16_t>(high_) & 0x8000) != 0 &&
           (static_cast<std::uint16_t>(low_) & 0x8000) == 0;
}

void Ads1115Model::startConversion() {
    converting_ = true;
    conversionEnd_ =
        clock().after(SimClock::ChipDuration(conversionMilliseconds(dataRateOf(config_))));
    if (conversionReadyMode() && (config_ & 0x03) != 0x03) alert_ = false;
}

void Ads1115Model::finishConversion() {
    conversion_ = code();
    const int queue = config_ & 0x03;
    if (queue == 0x03) {
        alert_ = false;  // the comparator is off
        beyond_ = 0;
        return;
    }
    if (conversionReadyMode()) {
        alert_ = true;
        return;
    }
    const bool window = (config_ & 0x0010) != 0;
    const bool latching = (config_ & 0x0004) != 0;
    const bool above = conversion_ > high_, below = conversion_ < low_;
    const bool past = window ? above || below : above;
    beyond_ = past ? beyond_ + 1 : 0;
    if (beyond_ >= (1 << queue)) alert_ = true;
    if (!latching && alert_ && (window ? !above && !below : below)) alert_ = false;
}

void Ads1115Model::advance() {
    if (!converting_) return;
    const auto t = now();
    if (t < conversionEnd_) return;
    // The inputs stand still between the calls that change them (each advances first), so the
    // last conversion that ended is the one that counts; the comparator sees one result.
    finishConversion();
    if ((config_ & kSingleShotBit) != 0) {
        converting_ = false;
        return;
    }
    const auto period =
        clock().scaled(SimClock::ChipDuration(conversionMilliseconds(dataRateOf(config_))));
    if (period.count() <= 0) {
        conversionEnd_ = t;
        return;
    }
    conversionEnd_ += period * ((t - conversionEnd_) / period + 1);
}

std::uint16_t Ads1115Model::configurationWord() const {
    const bool idle = (config_ & kSingleShotBit) != 0 && !converting_;
    return static_cast<std::uint16_t>((idle ? kOsBit : 0) | config_);
}

std::uint16_t Ads1115Model::read(std::uint8_t pointer) const {
    switch (pointer & 0x03) {
        case 0x00:
            return static_cast<std::uint16_t>(conversion_);
        case 0x01:
            return configurationWord();
        case 0x02:
            return static_cast<std::uint16_t>(low_);
        default:
            return static_cast<std::uint16_t>(high_);
    }
}

void Ads1115Model::writeConfiguration(std::uint16_t value) {
    const bool wasConverting = converting_;
    config_ = static_cast<std::uint16_t>(value & ~kOsBit);
    if ((config_ & kSingleShotBit) == 0) {
        startConversion();  // continuous, from this write on
    } else if ((value & kOsBit) != 0 && !wasConverting) {
        startConversion();  // single-shot: one
    }
}

bool Ads1115Model::writable(std::uint8_t pointer) const {
    return pointer != 0x00;  // the conversion register is read-only
}

std::uint16_t Ads1115Model::readRegister(std::uint8_t pointer) {
    // A latched ALERT/RDY is let go by reading the conversion register.
    if (pointer == 0x00 && (config_ & 0x03) != 0x03 &&
        ((config_ & 0x0004) != 0 || conversionReadyMode()))
        alert_ = false;
    return read(pointer);
}

void Ads1115Model::writeRegister(std::uint8_t pointer, std::uint16_t value) {
    if (pointer == 0x01)
        writeConfiguration(value);
    else
        (pointer == 0x02 ? low_ : high_) = static_cast<std::int16_t>(value);
}

void Ads1115Model::powerUpRegisters() {
    config_ = 0x0583;
    conversion_ = 0;
    low_ = -32768;
    high_ = 32767;
    converting_ = false;
    alert_ = false;
    beyond_ = 0;
}

}  // namespace kalo::sim

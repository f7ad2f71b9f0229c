#include "kalo_sim/Ds1775Model.h"

#include "Temperature.h"

namespace kalo::sim {

namespace {
constexpr std::uint8_t kShutdownBit = 0x01;
}

Ds1775Model::Ds1775Model() {
    onPowerCycle();
}

double Ds1775Model::conversionMilliseconds(int bits) {
    switch (bits) {
        case 9:
            return 187.5;
        case 10:
            return 375.0;
        case 11:
            return 750.0;
        default:
            return 1500.0;
    }
}

void Ds1775Model::setTemperature(double degreesCelsius) {
    auto guard = lock();
    advance();
    sensed_ = degreesCelsius;
}

double Ds1775Model::temperature() const {
    auto guard = lock();
    return sensed_;
}

std::uint16_t Ds1775Model::temperatureRegister() const {
    auto guard = lock();
    const_cast<Ds1775Model*>(this)->advance();
    return temperature_;
}

std::uint8_t Ds1775Model::configuration() const {
    auto guard = lock();
    return config_;
}

std::uint16_t Ds1775Model::tOsRegister() const {
    auto guard = lock();
    return tOs_;
}

std::uint16_t Ds1775Model::tHystRegister() const {
    auto guard = lock();
    return tHyst_;
}

std::uint8_t Ds1775Model::pointer() const {
    auto guard = lock();
    return pointer_;
}

int Ds1775Model::resolutionBits() const {
    return 9 + ((config_ >> 5) & 0x03);
}

void Ds1775Model::advance() {
    if ((config_ & kShutdownBit) != 0) return;
    const auto t = now();
    if (t < conversionEnd_) return;
    temperature_ = detail::temperatureToRegister(sensed_, resolutionBits());
    const auto period =
        clock().scaled(SimClock::ChipDuration(conversionMilliseconds(resolutionBits())));
    if (period.count() <= 0) {
        conversionEnd_ = t;
        return;
    }
    conversionEnd_ += period * ((t - conversionEnd_) / period + 1);
}

bool Ds1775Model::onAddress(bool read) {
    advance();
    reading_ = read;
    latched_ = temperature_;  // a conversion ending mid-read does not tear the two bytes
    pointerWritten_ = false;
    dataCount_ = 0;
    readIndex_ = 0;
    return true;
}

bool Ds1775Model::onWrite(std::uint8_t byte) {
    advance();
    if (!pointerWritten_) {
        if (byte > 0x03) return false;
        pointer_ = byte;
        pointerWritten_ = true;
        return true;
    }
    switch (pointer_) {
        case 0x01: {
            if (dataCount_ >= 1) return false;
            ++dataCount_;
            const bool wasShutDown = (config_ & kShutdownBit) != 0;
            config_ = static_cast<std::uint8_t>(byte & 0x7F);
            if (wasShutDown && (config_ & kShutdownBit) == 0) {
                conversionEnd_ =
                    clock().after(SimClock::ChipDuration(conversionMilliseconds(resolutionBits())));
            }
            return true;
        }
        case 0x02:
        case 0x03:
            if (dataCount_ == 0) {
                msb_ = byte;
                ++dataCount_;
                return true;
            }
            if (dataCount_ == 1) {
                ++dataCount_;
                const auto value = static_cast<std::uint16_t>(((msb_ << 8) | byte) & 0xFFF0);
                (pointer_ == 0x02 ? tHyst_ : tOs_) = value;
                return true;
            }
            return false;
        default:
            return false;  // the temperature register is read-only
    }
}

std::uint8_t Ds1775Model::onRead() {
    advance();
    const int index = readIndex_++;
    auto twoByte = [index](std::uint16_t value) {
        return index % 2 == 0 ? detail::msb(value) : detail::lsb(value);
    };
    switch (pointer_) {
        case 0x01:
            return config_;
        case 0x02:
            return twoByte(tHyst_);
        case 0x03:
            return twoByte(tOs_);
        default:
            return twoByte(latched_);
    }
}

void Ds1775Model::onEnd(bool /*stop*/) {
    pointerWritten_ = false;
    dataCount_ = 0;
    readIndex_ = 0;
}

void Ds1775Model::onPowerCycle() {
    temperature_ = 0x0000;
    config_ = 0x00;
    tOs_ = 0x5000;
    tHyst_ = 0x4B00;
    pointer_ = 0x00;
    conversionEnd_ = clock().after(SimClock::ChipDuration(conversionMilliseconds(9)));
    reading_ = false;
    pointerWritten_ = false;
    dataCount_ = 0;
    readIndex_ = 0;
}

std::vector<Sensed> Ds1775Model::sensed() const {
    return {{"temperature", "degC", -55, 125, temperature(), false}};
}

void Ds1775Model::onSense(std::string_view, double value) {
    // Through the setter, which takes the bus lock.
    setTemperature(value);
}

}  // namespace kalo::sim

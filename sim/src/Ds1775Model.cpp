#include "kalo_sim/Ds1775Model.h"

#include "Temperature.h"

namespace kalo::sim {

namespace {
constexpr std::uint8_t kTemperature = 0x00, kConfiguration = 0x01, kTHyst = 0x02, kTOs = 0x03;
constexpr std::uint8_t kShutdownBit = 0x01;
}  // namespace

Ds1775Model::Ds1775Model() : PointerRegisterModel(kTOs, ReadLatch::AtAddress) {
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
    // Conversions that are already due must still see the old temperature.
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

int Ds1775Model::resolutionBits() const {
    // Bits 5 and 6 select the width: 0x00 gives 9 bits, 0x60 gives 12.
    return 9 + ((config_ >> 5) & 0x03);
}

void Ds1775Model::advance() {
    // In shutdown the last temperature stays readable and conversionEnd_ stands still.
    if ((config_ & kShutdownBit) != 0) return;
    const auto t = now();
    if (t < conversionEnd_) return;
    temperature_ = detail::temperatureToRegister(sensed_, resolutionBits());
    const auto period =
        clock().scaled(SimClock::ChipDuration(conversionMilliseconds(resolutionBits())));
    // Avoids dividing by zero when the clock scales the period to nothing; each later call then
    // converts anew.
    if (period.count() <= 0) {
        conversionEnd_ = t;
        return;
    }
    // Skips to the first end after t: with a period of 187.5, an end at 100 and t at 500, 400 /
    // 187.5 + 1 gives 3 periods, so 662.5.
    conversionEnd_ += period * ((t - conversionEnd_) / period + 1);
}

int Ds1775Model::registerBytes(std::uint8_t pointer) const {
    return pointer == kConfiguration ? 1 : 2;
}

bool Ds1775Model::writable(std::uint8_t pointer) const {
    return pointer != kTemperature;
}

std::uint16_t Ds1775Model::readRegister(std::uint8_t pointer) {
    switch (pointer) {
        case kConfiguration:
            return config_;
        case kTHyst:
            return tHyst_;
        case kTOs:
            return tOs_;
        default:
            return temperature_;
    }
}

void Ds1775Model::writeRegister(std::uint8_t pointer, std::uint16_t value) {
    if (pointer != kConfiguration) {
        (pointer == kTHyst ? tHyst_ : tOs_) = static_cast<std::uint16_t>(value & 0xFFF0);
        return;
    }
    const bool wasShutDown = (config_ & kShutdownBit) != 0;
    config_ = static_cast<std::uint8_t>(value & 0x7F);
    if (wasShutDown && (config_ & kShutdownBit) == 0)
        conversionEnd_ =
            clock().after(SimClock::ChipDuration(conversionMilliseconds(resolutionBits())));
}

void Ds1775Model::powerUpRegisters() {
    temperature_ = 0x0000;
    config_ = 0x00;
    tOs_ = 0x5000;
    tHyst_ = 0x4B00;
    conversionEnd_ = clock().after(SimClock::ChipDuration(conversionMilliseconds(9)));
}

std::vector<Sensed> Ds1775Model::sensed() const {
    return {{"temperature", "degC", -55, 125, temperature(), false}};
}

void Ds1775Model::onSense(std::string_view, double value) {
    // Through the setter, which takes the bus lock.
    setTemperature(value);
}

}  // namespace kalo::sim

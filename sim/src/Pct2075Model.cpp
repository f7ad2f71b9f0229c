#include "kalo_sim/Pct2075Model.h"

#include <algorithm>

#include "Temperature.h"

namespace kalo::sim {

namespace {

constexpr std::uint8_t kTemperature = 0x00, kConfiguration = 0x01, kTHyst = 0x02, kTOs = 0x03,
                       kTIdle = 0x04;
constexpr std::uint8_t kShutdown = 0x01, kInterrupt = 0x02, kPolarity = 0x04;
constexpr int kFaultQueue[] = {1, 2, 4, 6};
constexpr std::uint16_t kLimitBits = 0xFF80;
constexpr std::uint8_t kConfigurationBits = 0x1F, kTIdleBits = 0x1F;
constexpr double kTIdleStepMs = 100.0;
// Conversions worked through at once after a long time unwatched: the OS state settles within
// two fault queues.
constexpr long long kMostConversionsAtOnce = 16;

}  // namespace

Pct2075Model::Pct2075Model() : PointerRegisterModel(kTIdle, ReadLatch::EachRegister) {
    onPowerCycle();
}

void Pct2075Model::setTemperature(double degreesCelsius) {
    auto guard = lock();
    advance();
    sensed_ = degreesCelsius;
}

double Pct2075Model::temperature() const {
    auto guard = lock();
    return sensed_;
}

std::vector<Sensed> Pct2075Model::sensed() const {
    return {{"temperature", "degC", -55, 125, temperature(), false}};
}

void Pct2075Model::onSense(std::string_view, double value) {
    setTemperature(value);
}

std::uint16_t Pct2075Model::temperatureRegister() const {
    auto guard = lock();
    const_cast<Pct2075Model*>(this)->advance();
    return temperature_;
}

std::uint8_t Pct2075Model::configuration() const {
    auto guard = lock();
    return config_;
}

std::uint16_t Pct2075Model::tOsRegister() const {
    auto guard = lock();
    return tOs_;
}

std::uint16_t Pct2075Model::tHystRegister() const {
    auto guard = lock();
    return tHyst_;
}

std::uint8_t Pct2075Model::tIdle() const {
    auto guard = lock();
    return tIdle_;
}

bool Pct2075Model::osActive() const {
    auto guard = lock();
    const_cast<Pct2075Model*>(this)->advance();
    return osActive_;
}

bool Pct2075Model::osHigh() const {
    auto guard = lock();
    const_cast<Pct2075Model*>(this)->advance();
    return osActive_ == ((config_ & kPolarity) != 0);
}

SimClock::Clock::duration Pct2075Model::samplingPeriod() const {
    const int steps = std::max(1, tIdle_ & kTIdleBits);
    return clock().scaled(SimClock::ChipDuration(steps * kTIdleStepMs));
}

void Pct2075Model::convert() {
    temperature_ = detail::temperatureToRegister(sensed_, 11);
    const int t = detail::asSigned(temperature_);
    const int queue = kFaultQueue[(config_ >> 3) & 3];
    const bool above = t > detail::asSigned(tOs_), below = t < detail::asSigned(tHyst_);
    if ((config_ & kInterrupt) == 0) {
        // Comparator: active while too hot, released once cool again.
        faults_ = (osActive_ ? below : above) ? faults_ + 1 : 0;
        if (faults_ >= queue) {
            osActive_ = !osActive_;
            faults_ = 0;
        }
        return;
    }
    // Interrupt: each event (too hot, then cool again) activates OS until a read.
    faults_ = (awaitingLow_ ? below : above) ? faults_ + 1 : 0;
    if (faults_ >= queue) {
        osActive_ = true;
        awaitingLow_ = !awaitingLow_;
        faults_ = 0;
    }
}

void Pct2075Model::advance() {
    if ((config_ & kShutdown) != 0) return;
    const auto t = now();
    if (t < nextConversion_) return;
    const auto period = samplingPeriod();
    if (period.count() <= 0) {
        convert();
        nextConversion_ = t;
        return;
    }
    const long long due = (t - nextConversion_) / period + 1;
    for (long long i = 0; i < std::min(due, kMostConversionsAtOnce); ++i) convert();
    nextConversion_ += period * due;
}

void Pct2075Model::onReadAddress() {
    if ((config_ & kInterrupt) != 0) osActive_ = false;  // any read releases OS
}

int Pct2075Model::registerBytes(std::uint8_t pointer) const {
    return pointer == kConfiguration || pointer == kTIdle ? 1 : 2;
}

bool Pct2075Model::writable(std::uint8_t pointer) const {
    return pointer != kTemperature;
}

std::uint16_t Pct2075Model::readRegister(std::uint8_t pointer) {
    // By pointer (0..4, as the pointer byte was checked). Read at each MSB: the temperature's
    // two bytes are of one conversion, the next pair of the next one.
    const std::uint16_t registers[] = {temperature_, config_, tHyst_, tOs_, tIdle_};
    return registers[pointer];
}

void Pct2075Model::writeRegister(std::uint8_t pointer, std::uint16_t value) {
    switch (pointer) {
        case kConfiguration: {
            const std::uint8_t before = config_;
            config_ = static_cast<std::uint8_t>(value & kConfigurationBits);
            if (((before ^ config_) & kInterrupt) != 0) {
                osActive_ = false;
                awaitingLow_ = false;
                faults_ = 0;
            }
            if ((before & kShutdown) != 0 && (config_ & kShutdown) == 0)
                nextConversion_ = now() + samplingPeriod();
            break;
        }
        case kTIdle:
            tIdle_ = static_cast<std::uint8_t>(value & kTIdleBits);
            break;
        case kTHyst:
            tHyst_ = static_cast<std::uint16_t>(value & kLimitBits);
            break;
        case kTOs:
            tOs_ = static_cast<std::uint16_t>(value & kLimitBits);
            break;
        default:
            break;  // the temperature register takes no write (refused before it comes here)
    }
}

void Pct2075Model::powerUpRegisters() {
    temperature_ = 0x0000;
    config_ = 0x00;
    tHyst_ = 0x4B00;
    tOs_ = 0x5000;
    tIdle_ = 0x01;
    osActive_ = false;
    awaitingLow_ = false;
    faults_ = 0;
    nextConversion_ = now() + samplingPeriod();
}

}  // namespace kalo::sim

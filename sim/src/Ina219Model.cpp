#include "kalo_sim/Ina219Model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kalo::sim {

namespace {

constexpr std::uint16_t kPowerUpConfiguration = 0x399F;
constexpr std::uint16_t kResetBit = 0x8000;
constexpr std::uint16_t kKeptConfiguration = 0x3FFF;  // RST self-clears, bit 14 is unused
constexpr std::uint8_t kLastPointer = 0x05;

// One ADC's conversion time in microseconds by its BADC/SADC code, from the data sheet's table.
double adcMicroseconds(unsigned code) {
    static constexpr double kTimes[] = {84,  148,  276,  532,  84,   148,   276,   532,
                                        532, 1060, 2130, 4260, 8510, 17020, 34050, 68100};
    return kTimes[code & 0x0F];
}

unsigned modeOf(std::uint16_t config) {
    return config & 0x07;
}

}  // namespace

Ina219Model::Ina219Model() : PointerRegisterModel(kLastPointer, ReadLatch::AtAddress) {
    onPowerCycle();
}

double Ina219Model::cycleMilliseconds(std::uint16_t configuration) {
    const unsigned mode = modeOf(configuration);
    double us = 0;
    if ((mode & 1) != 0) us += adcMicroseconds((configuration >> 3) & 0x0F);
    if ((mode & 2) != 0) us += adcMicroseconds((configuration >> 7) & 0x0F);
    return us / 1000.0;
}

void Ina219Model::setBusVoltage(double volts) {
    auto guard = lock();
    advance();
    busVolts_ = volts;
}

void Ina219Model::setCurrent(double amperes) {
    auto guard = lock();
    advance();
    amperes_ = amperes;
}

void Ina219Model::setShuntResistance(double ohms) {
    auto guard = lock();
    advance();
    shuntOhms_ = ohms;
}

std::vector<Sensed> Ina219Model::sensed() const {
    auto guard = lock();
    return {{"bus_voltage", "V", 0, 26, busVolts_, false},
            {"current", "A", -100, 100, amperes_, false},
            {"shunt_resistance", "ohm", 0.001, 100, shuntOhms_, false}};
}

void Ina219Model::onSense(std::string_view quantity, double value) {
    // Through the setters, which take the bus lock.
    if (quantity == "bus_voltage") setBusVoltage(value);
    if (quantity == "current") setCurrent(value);
    if (quantity == "shunt_resistance") setShuntResistance(value);
}

std::uint16_t Ina219Model::registerValue(std::uint8_t pointer) const {
    auto guard = lock();
    const_cast<Ina219Model*>(this)->advance();
    return read(pointer);
}

std::uint16_t Ina219Model::busRegister() const {
    return static_cast<std::uint16_t>(busCode_ << 3 | (ready_ ? 0x02 : 0) | (overflow_ ? 0x01 : 0));
}

std::uint16_t Ina219Model::read(std::uint8_t pointer) const {
    switch (pointer) {
        case 0x00:
            return config_;
        case 0x01:
            return static_cast<std::uint16_t>(shunt_);
        case 0x02:
            return busRegister();
        case 0x03:
            return power_;
        case 0x04:
            return static_cast<std::uint16_t>(current_);
        default:
            return calibration_;
    }
}

void Ina219Model::startCycle() {
    const double ms = cycleMilliseconds(config_);
    const unsigned mode = modeOf(config_);
    converting_ = ms > 0 && mode != 0 && mode != 4;
    if (converting_) cycleEnd_ = clock().after(SimClock::ChipDuration(ms));
}

// The end of a cycle: the voltages the mode converts, then the chip's arithmetic.
void Ina219Model::convert() {
    const unsigned mode = modeOf(config_);
    if ((mode & 1) != 0) {
        const double fullScale = 4000.0 * (1 << ((config_ >> 11) & 0x03));
        const double code = std::round(amperes_ * shuntOhms_ / 10e-6);
        shunt_ = static_cast<std::int16_t>(std::clamp(code, -fullScale, fullScale));
    }
    if ((mode & 2) != 0) {
        const double fullScale = (config_ & 0x2000) != 0 ? 8000.0 : 4000.0;
        busCode_ =
            static_cast<std::uint16_t>(std::clamp(std::round(busVolts_ / 0.004), 0.0, fullScale));
    }
    overflow_ = false;
    const std::int64_t cal = calibration_;
    std::int64_t current = static_cast<std::int64_t>(shunt_) * cal / 4096;  // truncates to 0
    if (current > 32767 || current < -32768) {
        overflow_ = true;
        current = std::clamp<std::int64_t>(current, -32768, 32767);
    }
    std::int64_t power = std::llabs(current) * busCode_ / 5000;
    if (power > 0xFFFF) {
        overflow_ = true;
        power = 0xFFFF;
    }
    current_ = static_cast<std::int16_t>(current);
    power_ = static_cast<std::uint16_t>(power);
    ready_ = true;
}

void Ina219Model::advance() {
    if (!converting_) return;
    const auto t = now();
    if (t < cycleEnd_) return;
    // The sensed values stand still between the calls that change them (each advances first),
    // so the last cycle that ended gives what every cycle before it would have.
    convert();
    if (modeOf(config_) < 4) {
        converting_ = false;  // triggered: one cycle
        return;
    }
    const auto period = clock().scaled(SimClock::ChipDuration(cycleMilliseconds(config_)));
    if (period.count() <= 0) {
        cycleEnd_ = t;
        return;
    }
    cycleEnd_ += period * ((t - cycleEnd_) / period + 1);
}

void Ina219Model::resetRegisters() {
    config_ = kPowerUpConfiguration;
    shunt_ = 0;
    busCode_ = 0;
    ready_ = false;
    overflow_ = false;
    power_ = 0;
    current_ = 0;
    calibration_ = 0;
    startCycle();
}

void Ina219Model::writeRegister(std::uint8_t pointer, std::uint16_t value) {
    if (pointer == 0x05) {
        calibration_ = static_cast<std::uint16_t>(value & 0xFFFE);
        return;
    }
    if ((value & kResetBit) != 0) {
        resetRegisters();
        return;
    }
    config_ = static_cast<std::uint16_t>(value & kKeptConfiguration);
    ready_ = false;
    startCycle();
}

bool Ina219Model::writable(std::uint8_t pointer) const {
    return pointer == 0x00 || pointer == 0x05;  // the others are read-only
}

std::uint16_t Ina219Model::readRegister(std::uint8_t pointer) {
    if (pointer == 0x03) ready_ = false;  // reading the power clears CNVR
    return read(pointer);
}

void Ina219Model::powerUpRegisters() {
    resetRegisters();
}

}  // namespace kalo::sim

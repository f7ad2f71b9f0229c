// The HY01 on the simulated bus, from its data sheet (TestChip.h): nothing of its driver's.

#include "TestChip.h"

namespace kalo::testchip {

namespace {

constexpr std::uint8_t kId = 0xA1;

}  // namespace

Hy01Model::Hy01Model() = default;

void Hy01Model::setHumidity(std::uint8_t percent) {
    auto guard = lock();
    humidity_ = percent > 100 ? 100 : percent;
}

void Hy01Model::setExternalLevels(std::uint8_t levels) {
    auto guard = lock();
    external_ = levels & 0x0F;
}

std::vector<kalo::sim::Sensed> Hy01Model::sensed() const {
    return {{"humidity", "%", 0, 100, static_cast<double>(reg(0x00)), false}};
}

void Hy01Model::onSense(std::string_view, double value) {
    setHumidity(static_cast<std::uint8_t>(value + 0.5));
}

std::uint8_t Hy01Model::reg(std::uint8_t address) const {
    auto guard = lock();
    return peek(address);
}

std::uint8_t Hy01Model::peek(std::uint8_t address) const {
    switch (address) {
        case 0x00:
            return humidity_;
        case 0x01:
            return alarm_;
        case 0x02:
            return configuration_;
        case 0x03:
            return outputs_;
        case 0x04:
            return outputs_ & external_;
        case 0x06:
            return kId;
        default:
            return 0;
    }
}

bool Hy01Model::onAddress(bool) {
    pointerWritten_ = false;
    return true;
}

bool Hy01Model::onWrite(std::uint8_t byte) {
    if (!pointerWritten_) {
        if (byte > 0x06) return false;
        pointer_ = byte;
        pointerWritten_ = true;
        return true;
    }
    switch (pointer_) {
        case 0x01:
            alarm_ = byte > 100 ? 100 : byte;
            return true;
        case 0x02:
            configuration_ = byte & 0x07;
            return true;
        case 0x03:
            outputs_ = byte & 0x0F;
            return true;
        case 0x05:
            if (byte == 0x5A) onPowerCycle();
            return true;
        default:
            return false;  // read-only
    }
}

std::uint8_t Hy01Model::onRead() {
    return peek(pointer_);
}

void Hy01Model::onEnd(bool) {}

void Hy01Model::onPowerCycle() {
    alarm_ = 80;
    configuration_ = 0;
    outputs_ = 0x0F;
}

}  // namespace kalo::testchip

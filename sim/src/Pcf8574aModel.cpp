#include "kalo_sim/Pcf8574aModel.h"

namespace kalo::sim {

Pcf8574aModel::Pcf8574aModel() = default;

void Pcf8574aModel::setExternalLevels(std::uint8_t levels) {
    auto guard = lock();
    external_ = levels;
}

std::uint8_t Pcf8574aModel::externalLevels() const {
    auto guard = lock();
    return external_;
}

std::uint8_t Pcf8574aModel::latch() const {
    auto guard = lock();
    return latch_;
}

std::uint8_t Pcf8574aModel::pinLevels() const {
    auto guard = lock();
    return static_cast<std::uint8_t>(latch_ & external_);
}

bool Pcf8574aModel::onAddress(bool /*read*/) {
    return true;
}

bool Pcf8574aModel::onWrite(std::uint8_t byte) {
    latch_ = byte;
    return true;
}

std::uint8_t Pcf8574aModel::onRead() {
    // Latch 0xF0 with outside levels 0x3C reads as 0x30.
    return static_cast<std::uint8_t>(latch_ & external_);
}

void Pcf8574aModel::onPowerCycle() {
    // All ones lets the outside levels show through; external_ itself is kept.
    latch_ = 0xFF;
}

std::vector<Sensed> Pcf8574aModel::sensed() const {
    return {{"pins", "", 0, 0xFF, static_cast<double>(externalLevels()), true}};
}

void Pcf8574aModel::onSense(std::string_view, double value) {
    // Through the setter, which takes the bus lock.
    setExternalLevels(static_cast<std::uint8_t>(value));
}

}  // namespace kalo::sim

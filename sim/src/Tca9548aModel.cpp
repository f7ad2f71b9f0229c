#include "kalo_sim/Tca9548aModel.h"

namespace kalo::sim {

Tca9548aModel::Tca9548aModel() = default;

std::uint8_t Tca9548aModel::control() const {
    auto guard = lock();
    return control_;
}

void Tca9548aModel::reset() {
    auto guard = lock();
    onPowerCycle();
}

bool Tca9548aModel::onAddress(bool /*read*/) {
    return true;
}

bool Tca9548aModel::onWrite(std::uint8_t byte) {
    written_ = byte;
    return true;
}

std::uint8_t Tca9548aModel::onRead() {
    return control_;
}

void Tca9548aModel::onBusStop() {
    if (written_) control_ = *written_;
    written_.reset();
}

void Tca9548aModel::onPowerCycle() {
    control_ = 0x00;
    written_.reset();
}

}  // namespace kalo::sim

#include "kalo_sim/PointerRegisterModel.h"

namespace kalo::sim {

PointerRegisterModel::PointerRegisterModel(std::uint8_t lastPointer, ReadLatch latch)
    : lastPointer_(lastPointer), latch_(latch) {}

std::uint8_t PointerRegisterModel::pointer() const {
    auto guard = lock();
    return pointer_;
}

void PointerRegisterModel::endTransaction() {
    pointerWritten_ = false;
    dataCount_ = 0;
    readIndex_ = 0;
}

bool PointerRegisterModel::onAddress(bool read) {
    advance();
    endTransaction();
    if (read) {
        onReadAddress();
        // A conversion ending mid-read does not tear the register's bytes.
        if (latch_ == ReadLatch::AtAddress) latched_ = readRegister(pointer_);
    }
    return true;
}

bool PointerRegisterModel::onWrite(std::uint8_t byte) {
    advance();
    if (!pointerWritten_) {
        if (byte > lastPointer_) return false;
        pointer_ = byte;
        pointerWritten_ = true;
        return true;
    }
    if (!writable(pointer_) || dataCount_ >= registerBytes(pointer_)) return false;
    if (registerBytes(pointer_) == 1) {
        ++dataCount_;
        writeRegister(pointer_, byte);
        return true;
    }
    if (dataCount_++ == 0) {
        msb_ = byte;
        return true;
    }
    writeRegister(pointer_, static_cast<std::uint16_t>(msb_ << 8 | byte));
    return true;
}

std::uint8_t PointerRegisterModel::onRead() {
    advance();
    const int index = readIndex_++;
    const bool twoBytes = registerBytes(pointer_) == 2;
    if (latch_ == ReadLatch::EachRegister && (!twoBytes || index % 2 == 0))
        latched_ = readRegister(pointer_);
    if (!twoBytes) return static_cast<std::uint8_t>(latched_ & 0xFF);
    return static_cast<std::uint8_t>(index % 2 == 0 ? latched_ >> 8 : latched_ & 0xFF);
}

void PointerRegisterModel::onEnd(bool /*stop*/) {
    endTransaction();
}

void PointerRegisterModel::onPowerCycle() {
    pointer_ = 0;
    endTransaction();
    powerUpRegisters();
}

}  // namespace kalo::sim

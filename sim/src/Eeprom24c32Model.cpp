#include "kalo_sim/Eeprom24c32Model.h"

namespace kalo::sim {

namespace {
constexpr std::uint16_t kAddressMask = Eeprom24c32Model::kSize - 1;  // 12 bits
constexpr std::uint16_t kPageMask = Eeprom24c32Model::kPageSize - 1;
}  // namespace

Eeprom24c32Model::Eeprom24c32Model() : memory_(kSize, 0xFF) {}

std::vector<Sensed> Eeprom24c32Model::sensed() const {
    return {{"write_protect", "", 0, 1, writeProtected() ? 1.0 : 0.0, true}};
}

void Eeprom24c32Model::onSense(std::string_view, double value) {
    // Through the setter, which takes the bus lock.
    setWriteProtect(value != 0);
}

std::vector<std::uint8_t> Eeprom24c32Model::contents() const {
    auto guard = lock();
    return memory_;
}

void Eeprom24c32Model::setContents(const std::vector<std::uint8_t>& bytes) {
    auto guard = lock();
    for (std::size_t i = 0; i < bytes.size() && i < kSize; ++i) memory_[i] = bytes[i];
}

std::uint8_t Eeprom24c32Model::byteAt(std::uint16_t wordAddress) const {
    auto guard = lock();
    return memory_[wordAddress & kAddressMask];
}

void Eeprom24c32Model::setByte(std::uint16_t wordAddress, std::uint8_t value) {
    auto guard = lock();
    memory_[wordAddress & kAddressMask] = value;
}

std::uint16_t Eeprom24c32Model::counter() const {
    auto guard = lock();
    return counter_;
}

void Eeprom24c32Model::setWriteProtect(bool high) {
    auto guard = lock();
    writeProtect_ = high;
}

bool Eeprom24c32Model::writeProtected() const {
    auto guard = lock();
    return writeProtect_;
}

int Eeprom24c32Model::writeCycles() const {
    auto guard = lock();
    return writeCycles_;
}

bool Eeprom24c32Model::busy() const {
    auto guard = lock();
    return busyNow();
}

void Eeprom24c32Model::holdBusy(bool held) {
    auto guard = lock();
    held_ = held;
}

bool Eeprom24c32Model::busyNow() const {
    return held_ || now() < busyUntil_;
}

bool Eeprom24c32Model::onAddress(bool read) {
    if (busyNow()) return false;
    reading_ = read;
    addressBytes_ = 0;
    dataBytes_ = 0;
    loaded_.fill(false);
    return true;
}

bool Eeprom24c32Model::onWrite(std::uint8_t byte) {
    if (busyNow()) return false;
    if (addressBytes_ == 0) {
        highAddress_ = byte;
        ++addressBytes_;
        return true;
    }
    if (addressBytes_ == 1) {
        counter_ = static_cast<std::uint16_t>(((highAddress_ << 8) | byte) & kAddressMask);
        ++addressBytes_;
        return true;
    }
    // Into the page buffer, the low five bits advancing alone.
    const auto slot = static_cast<std::size_t>((counter_ + dataBytes_) & kPageMask);
    page_[slot] = byte;
    loaded_[slot] = true;
    ++dataBytes_;
    return true;
}

std::uint8_t Eeprom24c32Model::onRead() {
    const auto value = memory_[counter_];
    counter_ = static_cast<std::uint16_t>((counter_ + 1) & kAddressMask);
    return value;
}

void Eeprom24c32Model::onEnd(bool stop) {
    if (stop && !reading_ && dataBytes_ > 0) {
        const auto pageStart = static_cast<std::uint16_t>(counter_ & ~kPageMask);
        if (!writeProtect_) {
            for (std::size_t slot = 0; slot < kPageSize; ++slot)
                if (loaded_[slot]) memory_[pageStart + slot] = page_[slot];
            ++writeCycles_;
            busyUntil_ = clock().after(SimClock::ChipDuration(kWriteCycleMilliseconds));
        }
        counter_ = static_cast<std::uint16_t>(pageStart | ((counter_ + dataBytes_) & kPageMask));
    }
    addressBytes_ = 0;
    dataBytes_ = 0;
    loaded_.fill(false);
}

void Eeprom24c32Model::onPowerCycle() {
    counter_ = 0;
    busyUntil_ = {};
    reading_ = false;
    addressBytes_ = 0;
    dataBytes_ = 0;
    loaded_.fill(false);
}

}  // namespace kalo::sim

/*
 * Models a 16-byte EEPROM with a word address counter and a write cycle that takes time. A write
 * transfer brings the word address and then one data byte, which onEnd() stores on a STOP; reads
 * start at the counter and advance it.
 */
#include "kalo_sim/Eeprom24xx00Model.h"

namespace kalo::sim {

Eeprom24xx00Model::Eeprom24xx00Model() {
    memory_.fill(0xFF);
}

std::array<std::uint8_t, Eeprom24xx00Model::kSize> Eeprom24xx00Model::contents() const {
    auto guard = lock();
    return memory_;
}

void Eeprom24xx00Model::setContents(const std::array<std::uint8_t, kSize>& bytes) {
    auto guard = lock();
    memory_ = bytes;
}

std::uint8_t Eeprom24xx00Model::byteAt(std::uint8_t wordAddress) const {
    auto guard = lock();
    return memory_[wordAddress & 0x0F];
}

void Eeprom24xx00Model::setByte(std::uint8_t wordAddress, std::uint8_t value) {
    auto guard = lock();
    memory_[wordAddress & 0x0F] = value;
}

int Eeprom24xx00Model::writeCycles() const {
    auto guard = lock();
    return writeCycles_;
}

bool Eeprom24xx00Model::busy() const {
    auto guard = lock();
    return busyNow();
}

// Keeps the chip busy whatever the clock says, until called with false; a power cycle does not end
// it.
void Eeprom24xx00Model::holdBusy(bool held) {
    auto guard = lock();
    held_ = held;
}

bool Eeprom24xx00Model::busyNow() const {
    return held_ || now() < busyUntil_;
}

bool Eeprom24xx00Model::onAddress(bool read) {
    // Refusing its address while busy lets a host poll for the end of the write cycle.
    if (busyNow()) return false;
    reading_ = read;
    writeCount_ = 0;
    return true;
}

bool Eeprom24xx00Model::onWrite(std::uint8_t byte) {
    if (busyNow()) return false;
    if (writeCount_ == 0) {
        counter_ = static_cast<std::uint8_t>(byte & 0x0F);
    } else if (writeCount_ == 1) {
        pendingData_ = byte;
    } else {
        return false;
    }
    ++writeCount_;
    return true;
}

std::uint8_t Eeprom24xx00Model::onRead() {
    const auto value = memory_[counter_];
    // Wraps from 0x0F to 0x00.
    counter_ = static_cast<std::uint8_t>((counter_ + 1) & 0x0F);
    return value;
}

void Eeprom24xx00Model::onEnd(bool stop) {
    // A write of the address alone stores nothing, which is how a host sets the counter before a
    // read. Without a STOP the data byte is dropped.
    if (stop && !reading_ && writeCount_ == 2) {
        memory_[counter_] = pendingData_;
        counter_ = static_cast<std::uint8_t>((counter_ + 1) & 0x0F);
        ++writeCycles_;
        busyUntil_ = clock().after(SimClock::ChipDuration(kWriteCycleMilliseconds));
    }
    writeCount_ = 0;
}

// memory_ and writeCycles_ survive a loss of power, but a write cycle in progress ends at once.
void Eeprom24xx00Model::onPowerCycle() {
    counter_ = 0;
    busyUntil_ = {};
    reading_ = false;
    writeCount_ = 0;
}

}  // namespace kalo::sim

#include "kalo_sim/Ds1631Model.h"

#include "Temperature.h"

namespace kalo::sim {

namespace {
constexpr std::uint8_t kStartConvert = 0x51;
constexpr std::uint8_t kStopConvert = 0x22;
constexpr std::uint8_t kSoftwarePor = 0x54;
constexpr std::uint8_t kReadTemperature = 0xAA;
constexpr std::uint8_t kAccessTh = 0xA1;
constexpr std::uint8_t kAccessTl = 0xA2;
constexpr std::uint8_t kAccessConfig = 0xAC;
constexpr std::uint8_t kOneShotBit = 0x01;
constexpr std::uint8_t kThfBit = 0x40;
constexpr std::uint8_t kTlfBit = 0x20;
}  // namespace

Ds1631Model::Ds1631Model() = default;

double Ds1631Model::conversionMilliseconds(int bits) {
    switch (bits) {
        case 9:
            return 93.75;
        case 10:
            return 187.5;
        case 11:
            return 375.0;
        default:
            return 750.0;
    }
}

void Ds1631Model::setTemperature(double degreesCelsius) {
    auto guard = lock();
    // Conversions that are already due must finish with the old temperature before the new one is
    // set.
    advance();
    sensed_ = degreesCelsius;
}

double Ds1631Model::temperature() const {
    auto guard = lock();
    return sensed_;
}

std::uint16_t Ds1631Model::temperatureRegister() const {
    auto guard = lock();
    // Even a const getter has to catch up first, or it would return the value from the last time
    // the chip was used.
    const_cast<Ds1631Model*>(this)->advance();
    return temperature_;
}

std::uint8_t Ds1631Model::configuration() const {
    auto guard = lock();
    const_cast<Ds1631Model*>(this)->advance();
    return configurationByte();
}

// Puts the byte together from separate fields. After a power cycle, with eepromBits_ 0 and no
// EEPROM write running, it is 0x80 | (3 << 2) = 0x8C. Callers run advance() first so that done_ is
// current.
std::uint8_t Ds1631Model::configurationByte() const {
    return static_cast<std::uint8_t>((done_ ? 0x80 : 0x00) | flags_ |
                                     (now() < eepromEnd_ ? 0x10 : 0x00) | (resolution_ << 2) |
                                     eepromBits_);
}

std::uint16_t Ds1631Model::thRegister() const {
    auto guard = lock();
    return th_;
}

std::uint16_t Ds1631Model::tlRegister() const {
    auto guard = lock();
    return tl_;
}

void Ds1631Model::setThRegister(std::uint16_t value) {
    auto guard = lock();
    th_ = value;
}

void Ds1631Model::setTlRegister(std::uint16_t value) {
    auto guard = lock();
    tl_ = value;
}

bool Ds1631Model::converting() const {
    auto guard = lock();
    const_cast<Ds1631Model*>(this)->advance();
    return converting_;
}

bool Ds1631Model::eepromBusy() const {
    auto guard = lock();
    return now() < eepromEnd_;
}

int Ds1631Model::resolutionBits() const {
    return 9 + resolution_;
}

// The comparison is signed, since a negative temperature has its top bit set and would otherwise
// rank above every positive one. The flags are only ever set here; they stay until a configuration
// write or power cycle replaces them.
void Ds1631Model::finishConversion() {
    temperature_ = detail::temperatureToRegister(sensed_, resolutionBits());
    const auto t = detail::asSigned(temperature_);
    if (t >= detail::asSigned(th_)) flags_ |= kThfBit;
    if (t <= detail::asSigned(tl_)) flags_ |= kTlfBit;
    done_ = true;
}

// Finishes a conversion that is due. However many periods have passed, a continuous run converts
// once and then moves on to the next end.
void Ds1631Model::advance() {
    if (!converting_) return;
    const auto t = now();
    if (t < conversionEnd_) return;
    finishConversion();
    if (!continuous_) {
        converting_ = false;
        return;
    }
    const auto period =
        clock().scaled(SimClock::ChipDuration(conversionMilliseconds(resolutionBits())));
    // A clock that scales the period to nothing would cause a division by zero below. Every later
    // call then completes a conversion at once.
    if (period.count() <= 0) {
        conversionEnd_ = t;
        return;
    }
    // Finds the first end after t on the original rhythm: with a period of 750, an end at 1000 and
    // t at 2600, 1600 / 750 + 1 gives 3 periods and a new end at 3250.
    const auto periods = (t - conversionEnd_) / period + 1;
    conversionEnd_ += period * periods;
}

void Ds1631Model::startEepromWrite() {
    eepromEnd_ = clock().after(SimClock::ChipDuration(kEepromWriteMilliseconds));
}

// command_ is kept, so a read returns the register chosen in an earlier write transfer.
bool Ds1631Model::onAddress(bool read) {
    advance();
    reading_ = read;
    latched_ = temperature_;  // a conversion ending mid-read does not tear the two bytes
    haveCommand_ = false;
    dataCount_ = 0;
    readIndex_ = 0;
    return true;
}

bool Ds1631Model::onWrite(std::uint8_t byte) {
    advance();
    if (!haveCommand_) {
        switch (byte) {
            case kStartConvert:
                // A continuous run is left alone, and so is a one-shot in progress while the
                // one-shot bit is still set; neither has its end pushed back.
                if (!converting_ || !continuous_) {
                    const bool oneShot = (eepromBits_ & kOneShotBit) != 0;
                    if (!(oneShot && converting_)) {
                        converting_ = true;
                        continuous_ = !oneShot;
                        done_ = false;
                        conversionEnd_ = clock().after(
                            SimClock::ChipDuration(conversionMilliseconds(resolutionBits())));
                    }
                }
                break;
            case kStopConvert:
                // A one-shot conversion is not interrupted; it runs to its end.
                if (continuous_) {
                    converting_ = false;
                    continuous_ = false;
                }
                break;
            case kSoftwarePor:
                onPowerCycle();
                break;
            case kReadTemperature:
            case kAccessTh:
            case kAccessTl:
            case kAccessConfig:
                // Only these commands choose what a read returns. txCommand_ below records any
                // accepted command, so a start or stop leaves the read selection as it was.
                command_ = byte;
                break;
            default:
                return false;
        }
        haveCommand_ = true;
        txCommand_ = byte;
        return true;
    }
    const int size = (txCommand_ == kAccessTh || txCommand_ == kAccessTl) ? 2
                     : txCommand_ == kAccessConfig                        ? 1
                                                                          : 0;
    // Refuses data beyond what the command takes, which also keeps the index into data_ at 0 or 1.
    // Commands without data refuse the first byte.
    if (dataCount_ >= size) return false;
    data_[dataCount_++] = byte;
    return true;
}

std::uint8_t Ds1631Model::onRead() {
    advance();
    // Two-byte registers repeat high, low, high, low for as long as the host reads.
    const int index = readIndex_++;
    auto twoByte = [index](std::uint16_t value) {
        return index % 2 == 0 ? detail::msb(value) : detail::lsb(value);
    };
    switch (command_) {
        case kAccessTh:
            return twoByte(th_);
        case kAccessTl:
            return twoByte(tl_);
        case kAccessConfig:
            return configurationByte();
        default:
            return twoByte(latched_);
    }
}

void Ds1631Model::onEnd(bool stop) {
    advance();
    const bool write = !reading_ && haveCommand_;
    const std::uint8_t command = txCommand_;
    const int count = dataCount_;
    haveCommand_ = false;
    dataCount_ = 0;
    readIndex_ = 0;
    // Data counts only if the write ended with a STOP; a repeated START or a bridge reset discards
    // it.
    if (!stop || !write) return;
    const bool busy = now() < eepromEnd_;
    const auto mask = detail::resolutionMask(resolutionBits());
    if ((command == kAccessTh || command == kAccessTl) && count == 2) {
        // During an EEPROM write the new value is dropped, although its bytes were acknowledged.
        if (busy) return;
        const auto value = static_cast<std::uint16_t>(((data_[0] << 8) | data_[1]) & mask);
        (command == kAccessTh ? th_ : tl_) = value;
        startEepromWrite();
    } else if (command == kAccessConfig && count == 1) {
        if (busy) return;
        // Both flags take the written bits, so writing zeros clears them; bits 7 and 4 of the byte
        // are ignored. 0x0C clears the flags, selects 12 bits (resolution_ 3) and sets eepromBits_
        // to 0.
        flags_ = static_cast<std::uint8_t>(data_[0] & (kThfBit | kTlfBit));
        resolution_ = static_cast<std::uint8_t>((data_[0] >> 2) & 0x03);
        eepromBits_ = static_cast<std::uint8_t>(data_[0] & 0x03);
        startEepromWrite();
    }
}

// th_, tl_ and eepromBits_ are left untouched and so survive, as does the end time of a running
// EEPROM write.
void Ds1631Model::onPowerCycle() {
    temperature_ = 0xC400;
    flags_ = 0;
    resolution_ = 0x03;
    done_ = true;
    converting_ = false;
    continuous_ = false;
    command_ = kReadTemperature;
    haveCommand_ = false;
    reading_ = false;
    dataCount_ = 0;
    readIndex_ = 0;
}

std::vector<Sensed> Ds1631Model::sensed() const {
    return {{"temperature", "degC", -55, 125, temperature(), false}};
}

void Ds1631Model::onSense(std::string_view, double value) {
    // Through the setter, which takes the bus lock.
    setTemperature(value);
}

}  // namespace kalo::sim

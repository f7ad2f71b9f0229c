#include "kalo_sim/Mcp23016Model.h"

#include <stdexcept>

namespace kalo::sim {

namespace {
constexpr std::uint8_t kGp0 = 0x00;
constexpr std::uint8_t kOlat0 = 0x02;
constexpr std::uint8_t kIpol0 = 0x04;
constexpr std::uint8_t kIodir0 = 0x06;
constexpr std::uint8_t kIntcap0 = 0x08;
constexpr std::uint8_t kIocon0 = 0x0A;
constexpr std::uint8_t kLastRegister = 0x0B;

int checkedPort(int port) {
    if (port != 0 && port != 1) throw std::out_of_range("MCP23016 port must be 0 or 1");
    return port;
}
}  // namespace

Mcp23016Model::Mcp23016Model() {
    onPowerCycle();
}

void Mcp23016Model::setExternalLevels(int port, std::uint8_t levels) {
    const int p = checkedPort(port);
    auto guard = lock();
    // Only pins configured as inputs can raise the interrupt. Going from 0x00 to 0x03 with iodir
    // 0x01 leaves 0x01, so pin 0 counts and pin 1 changes silently.
    const auto changedInputs = static_cast<std::uint8_t>((external_[p] ^ levels) & iodir_[p]);
    external_[p] = levels;
    if (changedInputs != 0) {
        // This has to follow the update of external_, so that the capture holds the new levels,
        // with the polarity applied by gp().
        intcap_[p] = gp(p);
        interrupt_[p] = true;
    }
}

std::uint8_t Mcp23016Model::externalLevels(int port) const {
    const int p = checkedPort(port);
    auto guard = lock();
    return external_[p];
}

std::uint8_t Mcp23016Model::pinLevels(int port) const {
    const int p = checkedPort(port);
    auto guard = lock();
    // These are the electrical levels, so unlike gp() the polarity register plays no part.
    return static_cast<std::uint8_t>((olat_[p] & ~iodir_[p]) | (external_[p] & iodir_[p]));
}

std::uint8_t Mcp23016Model::reg(std::uint8_t address) const {
    if (address > kLastRegister) throw std::out_of_range("MCP23016 registers are 0x00..0x0B");
    auto guard = lock();
    // Goes through peekReg() rather than readReg(), so looking at a register here leaves a pending
    // interrupt alone.
    return peekReg(address);
}

bool Mcp23016Model::interruptActive() const {
    auto guard = lock();
    return interrupt_[0] || interrupt_[1];
}

std::uint8_t Mcp23016Model::gp(int port) const {
    // Polarity inverts input bits only. With external 0x0F, ipol 0xFF, iodir 0xF0 and olat 0x05,
    // the inputs give 0xF0, the outputs 0x05, and the result is 0xF5.
    const auto inputs = static_cast<std::uint8_t>((external_[port] ^ ipol_[port]) & iodir_[port]);
    return static_cast<std::uint8_t>((olat_[port] & ~iodir_[port]) | inputs);
}

std::uint8_t Mcp23016Model::peekReg(std::uint8_t address) const {
    const int port = address & 0x01;
    // Bit 0 picks the port and the rest the pair: 0x07 is port 1 of the pair at 0x06.
    switch (address & 0x0E) {
        case kGp0:
            return gp(port);
        case kOlat0:
            return olat_[port];
        case kIpol0:
            return ipol_[port];
        case kIodir0:
            return iodir_[port];
        case kIntcap0:
            return intcap_[port];
        case kIocon0:
            return iocon_[port];
        default:
            return 0x00;
    }
}

std::uint8_t Mcp23016Model::readReg(std::uint8_t address) {
    const int port = address & 0x01;
    const auto kind = address & 0x0E;
    // Clears the interrupt of the port being read; the other port's stays pending.
    if (kind == kGp0 || kind == kIntcap0) interrupt_[port] = false;
    return peekReg(address);
}

void Mcp23016Model::writeReg(std::uint8_t address, std::uint8_t value) {
    const int port = address & 0x01;
    switch (address & 0x0E) {
        case kGp0:
        // A write to the port register lands in the output latch, so both addresses share one
        // effect.
        case kOlat0:
            olat_[port] = value;
            break;
        case kIpol0:
            ipol_[port] = value;
            break;
        case kIodir0:
            iodir_[port] = value;
            break;
        case kIocon0:
            iocon_[port] = static_cast<std::uint8_t>(value & 0x01);
            break;
        default:
            break;  // INTCAP is read-only
    }
}

std::uint8_t Mcp23016Model::transferRegister() const {
    // Flips bit 0 on every second byte: from command 0x03 the transfer visits 0x03, 0x02, 0x03 and
    // so on, never leaving the pair.
    return static_cast<std::uint8_t>(command_ ^ (index_ & 0x01));
}

bool Mcp23016Model::onAddress(bool read) {
    reading_ = read;
    // command_ is kept, so a read addressed after a write starts at the register last selected.
    commandWritten_ = false;
    index_ = 0;
    return true;
}

bool Mcp23016Model::onWrite(std::uint8_t byte) {
    if (!commandWritten_) {
        // A refused command byte leaves the earlier selection in place.
        if (byte > kLastRegister) return false;
        command_ = byte;
        commandWritten_ = true;
        index_ = 0;
        return true;
    }
    writeReg(transferRegister(), byte);
    ++index_;
    return true;
}

std::uint8_t Mcp23016Model::onRead() {
    const auto value = readReg(transferRegister());
    ++index_;
    return value;
}

void Mcp23016Model::onEnd(bool /*stop*/) {
    commandWritten_ = false;
    index_ = 0;
}

void Mcp23016Model::onPowerCycle() {
    for (int p = 0; p < 2; ++p) {
        olat_[p] = 0x00;
        ipol_[p] = 0x00;
        // All pins start as inputs. external_ is not reset, as those levels are driven from
        // outside the chip.
        iodir_[p] = 0xFF;
        intcap_[p] = 0x00;
        iocon_[p] = 0x00;
        interrupt_[p] = false;
    }
    command_ = 0x00;
    reading_ = false;
    commandWritten_ = false;
    index_ = 0;
}

std::vector<Sensed> Mcp23016Model::sensed() const {
    return {{"pins", "", 0, 0xFFFF, static_cast<double>(externalLevels(0) | externalLevels(1) << 8),
             true}};
}

void Mcp23016Model::onSense(std::string_view, double value) {
    // Through the setter, which takes the bus lock.
    const auto levels = static_cast<unsigned>(value);
    setExternalLevels(0, static_cast<std::uint8_t>(levels));
    setExternalLevels(1, static_cast<std::uint8_t>(levels >> 8));
}

}  // namespace kalo::sim

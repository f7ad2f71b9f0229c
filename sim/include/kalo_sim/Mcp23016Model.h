#pragma once

#include <cstdint>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// MCP23016 16-bit I/O expander, 0x20..0x27.
///
/// Registers 0x00 GP0, 0x01 GP1, 0x02 OLAT0, 0x03 OLAT1, 0x04 IPOL0, 0x05 IPOL1, 0x06 IODIR0,
/// 0x07 IODIR1, 0x08 INTCAP0, 0x09 INTCAP1 (read-only), 0x0A IOCON0, 0x0B IOCON1. The command byte
/// (register address) is kept between transactions; consecutive bytes of one transaction alternate
/// between the two registers of the pair. Model choices:
/// - a command byte above 0x0B is not acknowledged; writes to INTCAP are acknowledged and ignored;
/// - IOCON keeps only bit 0 (IARES);
/// - a change of the level at an input pin captures the port into INTCAP and raises the interrupt
///   output; reading GP or INTCAP of that port clears it.
class Mcp23016Model : public ChipModel {
  public:
    Mcp23016Model();

    std::string_view typeName() const override { return "mcp23016"; }
    AddressRange addressRange() const override { return {0x20, 0x27}; }

    /// Levels driven onto the port's pins from outside (port 0 or 1; 1 = high). They matter only
    /// at input pins. All pins are high at creation.
    void setExternalLevels(int port, std::uint8_t levels);
    std::uint8_t externalLevels(int port) const;
    std::vector<Sensed> sensed() const override;
    /// The levels on the port's pins: an output pin shows its latch, an input pin the outside
    /// level.
    std::uint8_t pinLevels(int port) const;
    /// Register by address 0x00..0x0B, as the chip would return it (GP as read).
    std::uint8_t reg(std::uint8_t address) const;
    bool interruptActive() const;

  protected:
    void onSense(std::string_view quantity, double value) override;
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    std::uint8_t readReg(std::uint8_t address);
    std::uint8_t peekReg(std::uint8_t address) const;
    void writeReg(std::uint8_t address, std::uint8_t value);
    std::uint8_t gp(int port) const;
    std::uint8_t transferRegister() const;

    std::uint8_t external_[2] = {0xFF, 0xFF};
    std::uint8_t olat_[2] = {0, 0};
    std::uint8_t ipol_[2] = {0, 0};
    std::uint8_t iodir_[2] = {0xFF, 0xFF};
    std::uint8_t intcap_[2] = {0, 0};
    std::uint8_t iocon_[2] = {0, 0};
    bool interrupt_[2] = {false, false};
    std::uint8_t command_ = 0x00;
    // Transaction.
    bool reading_ = false;
    bool commandWritten_ = false;
    int index_ = 0;
};

}  // namespace kalo::sim

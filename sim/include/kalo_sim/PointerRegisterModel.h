#pragma once

#include <cstdint>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// Base of the chips that are a few registers behind a register pointer (the LM75 family of
/// thermometers, the INA219, the ADS1115): the slave side written once, the registers left to
/// the chip.
///
/// The first byte after the write address sets the pointer, which is kept between
/// transactions; a value above lastPointer() is not acknowledged. Further bytes go to the
/// register pointed at: a one-byte register takes one, a two-byte register its MSB then its LSB,
/// and the register is written (writeRegister()) when its last byte arrives; bytes to a
/// read-only register and bytes beyond the register's size are not acknowledged. A read repeats
/// the register pointed at (MSB, LSB, MSB, ... for two bytes; the byte again for one), as
/// readRegister() gives it at the read address, or at each MSB for a chip whose reads see every
/// conversion (ReadLatch::EachRegister). A power cycle sets the pointer to 0.
class PointerRegisterModel : public ChipModel {
  public:
    std::uint8_t pointer() const;

  protected:
    /// When a read takes the register's value from the chip.
    enum class ReadLatch {
        AtAddress,     ///< once, at the read address: the read sees one moment
        EachRegister,  ///< at each MSB (each byte of a one-byte register)
    };

    PointerRegisterModel(std::uint8_t lastPointer, ReadLatch latch);

    /// Brings the chip's state up to now; called before each byte and address on the bus.
    virtual void advance() {}
    /// 1 or 2 (the default).
    virtual int registerBytes(std::uint8_t /*pointer*/) const { return 2; }
    virtual bool writable(std::uint8_t pointer) const = 0;
    /// The register's value as a read gives it (a one-byte register in the low byte). With
    /// ReadLatch::AtAddress it runs once a read transaction, at the read address: what reading
    /// that register does to the chip (a flag cleared) goes here.
    virtual std::uint16_t readRegister(std::uint8_t pointer) = 0;
    /// A write of the whole register; its bytes are as they came (the chip masks them).
    virtual void writeRegister(std::uint8_t pointer, std::uint16_t value) = 0;
    /// A read transaction starts (after advance()): for what any read of the chip does to it.
    virtual void onReadAddress() {}
    /// The registers to their power-up values (the pointer is 0 already).
    virtual void powerUpRegisters() = 0;

    bool onAddress(bool read) final;
    bool onWrite(std::uint8_t byte) final;
    std::uint8_t onRead() final;
    void onEnd(bool stop) final;
    void onPowerCycle() final;

  private:
    void endTransaction();

    const std::uint8_t lastPointer_;
    const ReadLatch latch_;
    std::uint8_t pointer_ = 0;
    // Transaction.
    bool pointerWritten_ = false;
    std::uint8_t msb_ = 0;
    int dataCount_ = 0;
    int readIndex_ = 0;
    std::uint16_t latched_ = 0;
};

}  // namespace kalo::sim

#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// A generic chip of 256 byte registers behind an auto-incrementing register pointer, at any
/// address 0x00..0x7F: the chip every SMBus transfer can be tried against.
///
/// Registers: the first byte written after the write address sets the pointer; each further byte
/// is stored at the pointer, which then increments; each byte read comes from the pointer, which
/// then increments; the pointer wraps from 0xFF to 0x00 and is kept between transactions. So a
/// byte, a word (little-endian: the low byte at the command, the high byte at the next register)
/// and an I2C block of any length read and write as on a real chip. The registers are 0x00 at
/// creation and keep their contents through a power cycle, which sets the pointer to 0.
///
/// Special commands, set up by the test:
/// - setBlock(): an SMBus block register. A read transaction right after a write part that sent
///   only that command byte (write, REPEATED START, read) returns the count, then the bytes. A
///   block write to it (command, count, bytes) replaces the bytes; a write whose count differs
///   from the bytes that came is dropped. The block may have any length 0..255, so a chip that
///   sends a bad count can be had.
/// - setProcessCall(): the command, two bytes (low first), REPEATED START and a read return the
///   hook's word, low byte first. The two bytes are stored in the registers as any write.
/// - setBlockProcessCall(): the command, count, bytes, REPEATED START and a read return the count
///   of the hook's bytes, then the bytes. Nothing is stored in the registers.
/// The hooks run with the bus lock held: they must not call the model's members.
///
/// PEC (pec(true)): the packet error code is CRC-8 with polynomial 0x07 over every byte on the
/// wire since the START, address bytes included.
/// - A write part ended by a STOP carries the PEC as its last byte: the write takes effect only
///   when the PEC matches; otherwise it is dropped and counted in pecErrors(). Every byte is
///   acknowledged (the chip cannot know which byte is the last before the STOP). A write part
///   ended by a REPEATED START carries none (the PEC comes at the end of the read).
/// - A read returns its data bytes, then the PEC, then 0xFF. The data bytes are the block's count
///   and bytes, the process call's two bytes, or for a register read readLength() bytes from
///   the pointer (1 unless set per register): the chip's knowledge of its commands' sizes.
/// - Writes of more than 258 bytes in one transaction are refused from the 259th byte on.
///
/// Word registers (useWords()): 256 registers of 16 bits in place of the bytes, each sent and
/// taken as two bytes in the order given (big-endian: the high byte first, as most sensors; little-
/// endian: the low byte first, as SMBus words), the pointer moving on after both. A register
/// marked failing (setFailing(), an "XX" of an i2cdump image) leaves the address of a read that
/// starts at it unacknowledged, as a read that failed when the chip was dumped.
/// RegisterImage.h loads an i2cdump text or a binary image.
class RegisterChipModel : public ChipModel {
  public:
    enum class WordOrder { BigEndian, LittleEndian };

    using ProcessCall = std::function<std::uint16_t(std::uint8_t command, std::uint16_t value)>;
    using BlockProcessCall = std::function<std::vector<std::uint8_t>(
        std::uint8_t command, std::span<const std::uint8_t> bytes)>;

    static constexpr std::size_t kMaxWriteBytes = 258;

    RegisterChipModel();

    std::string_view typeName() const override { return "registers"; }
    AddressRange addressRange() const override { return {0x00, 0x7F}; }

    std::uint8_t reg(std::uint8_t address) const;
    void setReg(std::uint8_t address, std::uint8_t value);
    /// The little-endian word at address (low byte) and address + 1 (high byte, wrapping).
    std::uint16_t word(std::uint8_t address) const;
    void setWord(std::uint8_t address, std::uint16_t value);
    std::array<std::uint8_t, 256> registers() const;
    void setRegisters(const std::array<std::uint8_t, 256>& values);
    /// Stores bytes from address on, wrapping at 0xFF.
    void setBytes(std::uint8_t address, std::span<const std::uint8_t> bytes);
    std::uint8_t pointer() const;

    /// Word registers from now on, all 0 (see the class comment).
    void useWords(WordOrder order);
    bool words() const;
    /// A word register's value (useWords()), and what it is set to.
    std::uint16_t wordRegister(std::uint8_t address) const;
    void setWordRegister(std::uint8_t address, std::uint16_t value);
    /// A read starting at this register is not acknowledged.
    void setFailing(std::uint8_t address, bool failing = true);
    bool failing(std::uint8_t address) const;

    /// Makes `command` an SMBus block register holding `bytes` (see the class comment).
    void setBlock(std::uint8_t command, std::vector<std::uint8_t> bytes);
    /// The block of a block register; throws std::out_of_range for a command that is none.
    std::vector<std::uint8_t> block(std::uint8_t command) const;
    void setProcessCall(std::uint8_t command, ProcessCall hook);
    void setBlockProcessCall(std::uint8_t command, BlockProcessCall hook);

    void pec(bool on);
    bool pec() const;
    /// The data bytes a read starting at the register returns before the PEC (1 by default).
    void setReadLength(std::uint8_t address, std::size_t bytes);
    /// Writes dropped because their PEC did not match.
    int pecErrors() const;
    /// Write parts that took effect (PEC matched or off), read parts served.
    int writes() const;
    int reads() const;

  protected:
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    void applyWrite(std::span<const std::uint8_t> bytes);
    std::uint8_t readAtPointer();
    void prepareReply(std::span<const std::uint8_t> bytes);
    std::size_t readLengthAt(std::uint8_t address) const;

    std::array<std::uint8_t, 256> registers_{};
    std::optional<WordOrder> wordOrder_;
    std::array<std::array<std::uint8_t, 2>, 256> wordBytes_{};  // as on the wire
    std::bitset<256> failing_;
    std::size_t half_ = 0;  // of the word under way
    std::uint8_t pointer_ = 0;
    std::map<std::uint8_t, std::vector<std::uint8_t>> blocks_;
    std::map<std::uint8_t, ProcessCall> processCalls_;
    std::map<std::uint8_t, BlockProcessCall> blockProcessCalls_;
    std::map<std::uint8_t, std::size_t> readLengths_;
    bool pec_ = false;
    int pecErrors_ = 0;
    int writes_ = 0;
    int reads_ = 0;
    // Transaction.
    bool reading_ = false;
    bool followsWrite_ = false;          // a read part comes right after a write part of ours
    std::uint8_t crc_ = 0;               // the PEC of every byte since the START
    std::uint8_t crcBeforeLast_ = 0;     // ... of all but the last byte written
    std::vector<std::uint8_t> written_;  // this write part's bytes
    std::vector<std::uint8_t> reply_;    // a block or process call's reply, prepared at the Sr
    bool replyPrepared_ = false;
    std::size_t readIndex_ = 0;
    std::uint8_t readStart_ = 0;
};

}  // namespace kalo::sim

#pragma once

#include <array>
#include <cstdint>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// 24xx00 serial EEPROM of 16 bytes. Its address pins are not connected: it answers at every
/// address 0x50..0x57.
///
/// Byte write: word address (low 4 bits count), data byte, STOP; the STOP starts a write cycle of
/// 4 ms (chip time) during which the chip acknowledges nothing, not even its address. Random read:
/// word address, REPEATED START, read address, data...; reading on continues at the next address
/// and wraps from 0x0F to 0x00. A read without a word address continues at the internal address
/// counter. Model choices: bytes after the data byte of a write are not acknowledged; a write ended
/// by a START or REPEATED START instead of a STOP is dropped.
class Eeprom24xx00Model : public ChipModel {
  public:
    static constexpr std::size_t kSize = 16;
    static constexpr double kWriteCycleMilliseconds = 4.0;

    Eeprom24xx00Model();

    std::string_view typeName() const override { return "24xx00"; }
    AddressRange addressRange() const override { return {0x50, 0x57}; }
    bool answersWholeRange() const override { return true; }

    std::array<std::uint8_t, kSize> contents() const;
    void setContents(const std::array<std::uint8_t, kSize>& bytes);
    std::uint8_t byteAt(std::uint8_t wordAddress) const;
    void setByte(std::uint8_t wordAddress, std::uint8_t value);
    /// The number of write cycles the chip has run.
    int writeCycles() const;
    /// True during a write cycle (or while held busy).
    bool busy() const;
    /// Holds the chip busy (acknowledging nothing) until released, as a chip that never finishes
    /// its write cycle.
    void holdBusy(bool held);

  protected:
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    bool busyNow() const;

    std::array<std::uint8_t, kSize> memory_{};
    std::uint8_t counter_ = 0;
    int writeCycles_ = 0;
    bool held_ = false;
    SimClock::Clock::time_point busyUntil_{};
    // Transaction.
    bool reading_ = false;
    int writeCount_ = 0;
    std::uint8_t pendingData_ = 0;
};

}  // namespace kalo::sim

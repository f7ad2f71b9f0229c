#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kalo_sim/ChipModel.h"

namespace kalo::sim {

/// 24C32-class serial EEPROM (24LC32A and its kind): 4096 bytes behind a two-byte word address
/// (high byte first; its top four bits are ignored), 0x50..0x57 by its address pins.
///
/// Page write: word address, up to 32 data bytes, STOP. Only the low five bits of the address
/// advance while the page buffer fills: bytes past the page's end wrap to its start and overwrite
/// those sent before; the write never spills into the next page. The STOP starts a write cycle of
/// 5 ms (chip time) during which the chip acknowledges nothing, not even its address (acknowledge
/// polling). Reads continue at the internal address counter, which crosses pages freely and rolls
/// over from 0xFFF to 0x000; the counter is kept between transactions.
///
/// Sensed: `write_protect` 0 or 1 (default 0), the level of the WP pin: at 1 the whole array is
/// protected, reads are unaffected.
///
/// Model choices (where the data sheet facts are unchecked):
/// - a new chip reads 0xFF everywhere; the contents survive powerCycle();
/// - a write ended by a START or REPEATED START instead of a STOP writes nothing (its word
///   address still moves the counter, as a random read's does);
/// - after a write the counter points past the last byte written, within the page;
/// - with WP high the data bytes are acknowledged, nothing is written and no write cycle starts.
class Eeprom24c32Model : public ChipModel {
  public:
    static constexpr std::size_t kSize = 4096;
    static constexpr std::size_t kPageSize = 32;
    static constexpr double kWriteCycleMilliseconds = 5.0;

    Eeprom24c32Model();

    std::string_view typeName() const override { return "24c32"; }
    AddressRange addressRange() const override { return {0x50, 0x57}; }
    std::vector<Sensed> sensed() const override;

    std::vector<std::uint8_t> contents() const;
    /// Fills the array from address 0 with `bytes` (at most kSize; the rest kept).
    void setContents(const std::vector<std::uint8_t>& bytes);
    std::uint8_t byteAt(std::uint16_t wordAddress) const;
    void setByte(std::uint16_t wordAddress, std::uint8_t value);
    /// The internal address counter: where a read without a word address starts.
    std::uint16_t counter() const;
    /// The WP pin: high protects the whole array from writes.
    void setWriteProtect(bool high);
    bool writeProtected() const;
    /// The number of write cycles the chip has run.
    int writeCycles() const;
    /// True during a write cycle (or while held busy).
    bool busy() const;
    /// Holds the chip busy (acknowledging nothing) until released.
    void holdBusy(bool held);

  protected:
    void onSense(std::string_view quantity, double value) override;
    bool onAddress(bool read) override;
    bool onWrite(std::uint8_t byte) override;
    std::uint8_t onRead() override;
    void onEnd(bool stop) override;
    void onPowerCycle() override;

  private:
    bool busyNow() const;

    std::vector<std::uint8_t> memory_;
    std::uint16_t counter_ = 0;
    bool writeProtect_ = false;
    int writeCycles_ = 0;
    bool held_ = false;
    SimClock::Clock::time_point busyUntil_{};
    // Transaction.
    bool reading_ = false;
    int addressBytes_ = 0;  // of the word address, received so far
    std::uint8_t highAddress_ = 0;
    // The page buffer: which of the page's bytes were sent, and their values.
    std::array<std::uint8_t, kPageSize> page_{};
    std::array<bool, kPageSize> loaded_{};
    int dataBytes_ = 0;
};

}  // namespace kalo::sim

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kalo_sim/ChipAddress.h"
#include "kalo_sim/SimClock.h"

namespace kalo::sim {

namespace detail {
class Bus;
}

/// The 7-bit addresses a chip type can be strapped to.
struct AddressRange {
    std::uint8_t first;
    std::uint8_t last;
    bool contains(std::uint8_t address) const { return address >= first && address <= last; }
};

/// The unit of a sensed moment: seconds since 1970-01-01T00:00:00 UTC (Unix time). The front
/// ends take and show such a value as ISO 8601 date and time in UTC (2027-01-03T12:00:00Z).
inline constexpr const char* kUnixSeconds = "s";

/// Something a chip senses from the world outside the bus, which a test or a user sets: a
/// thermometer's temperature, a converter's input voltage, the levels driven onto an expander's
/// pins, a clock's time.
struct Sensed {
    std::string quantity;  ///< "temperature", "voltage", "pins", "time"
    std::string unit;  ///< "degC", "V", kUnixSeconds; empty for pins (levels as bits, pin 0 lowest)
    double minimum;
    double maximum;
    double value;  ///< now
    bool whole;    ///< levels as bits: whole numbers only

    /// A moment, in Unix seconds (unit kUnixSeconds): taken and shown as ISO 8601 in UTC.
    bool isMoment() const { return unit == kUnixSeconds; }
};

/// Base of the chip models on the simulated bus.
///
/// A model is the slave side of I2C: the bus calls the protected on...() members while it holds the
/// bus lock. The public members of the concrete models (setters for the outside world, getters for
/// inspection) take the same lock, so they may be called from any thread while the bridge serves.
/// A model that is not on a bridge has a lock and a real-time clock of its own.
class ChipModel {
  public:
    virtual ~ChipModel();
    ChipModel(const ChipModel&) = delete;
    ChipModel& operator=(const ChipModel&) = delete;

    /// The chip's type name as `kalo-sim --chip` takes it ("ds1631", "24xx00", ...).
    virtual std::string_view typeName() const = 0;
    /// The addresses this type of chip can have: from the lowest to the highest.
    virtual AddressRange addressRange() const = 0;
    /// The runs of addresses its pins give, where they are not one run (the PCT2075's four);
    /// by default addressRange() alone.
    virtual std::vector<AddressRange> addressRanges() const { return {addressRange()}; }
    /// True for a chip whose address pins are not connected: it answers at every address of its
    /// range (the 24xx00).
    virtual bool answersWholeRange() const { return false; }

    /// For a switch or multiplexer (the TCA9548A), the number of downstream channels that chips
    /// may be placed behind (ChipAddress); 0 for every other chip.
    virtual int channels() const { return 0; }

    /// What the chip senses, and its value now; none for a chip that senses nothing.
    virtual std::vector<Sensed> sensed() const { return {}; }
    /// Sets what the chip senses; throws std::invalid_argument for a quantity it does not sense
    /// or a value outside its range (as sensed() gives them).
    void sense(std::string_view quantity, double value);

    /// The 7-bit address the chip was placed at on a bridge (0 while on none).
    std::uint8_t address() const;
    /// Where the chip was placed on a bridge: its address, and the multiplexer channel it sits
    /// behind if any.
    ChipAddress chipAddress() const;

    /// Cycles the chip's power: every register returns to its power-up value (EEPROM contents and
    /// other non-volatile settings stay).
    void powerCycle();

  protected:
    ChipModel();

    // The slave side of the bus, called with the bus lock held.

    /// The chip's address went by after a START or REPEATED START; read is the R/W bit.
    /// Returns true to acknowledge.
    virtual bool onAddress(bool read) = 0;
    /// As onAddress(), with the address that went by: for a model that answers at several.
    virtual bool onAddressed(std::uint8_t /*address*/, bool read) { return onAddress(read); }
    /// True for a model told of the end of every message it was addressed in (onEnd()), also
    /// after it declined its address: a replay, which follows whole transactions.
    virtual bool followsDeclinedMessages() const { return false; }
    /// A byte written to the chip; returns true to acknowledge.
    virtual bool onWrite(std::uint8_t byte) = 0;
    /// The next byte the chip puts on the bus.
    virtual std::uint8_t onRead() = 0;
    /// The master's acknowledge after a byte read: true for ACK (more will be read).
    virtual void onMasterAck(bool /*ack*/) {}
    /// The chip's transaction ended: by a STOP (stop = true) or by a START or REPEATED START.
    virtual void onEnd(bool /*stop*/) {}
    /// A STOP went by on the bus, whichever chip was addressed (after onEnd() of that chip): for
    /// a chip that acts at any STOP, as a switch takes its new selection.
    virtual void onBusStop() {}
    /// A switch's channels connected to its upstream side now, bit n for channel n (see
    /// channels()).
    virtual std::uint32_t onConnectedChannels() const { return 0; }
    /// Registers to their power-up values.
    virtual void onPowerCycle() = 0;
    /// Sets a quantity of sensed() to a value within its range (sense() has checked both).
    virtual void onSense(std::string_view /*quantity*/, double /*value*/) {}

    /// Takes the lock shared with the bus; for the public members of the models.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(*mutex_); }
    /// address() for the on...() members, which run with the lock held.
    std::uint8_t placedAddress() const { return place_.address; }
    const SimClock& clock() const { return *clock_; }
    SimClock::Clock::time_point now() const { return clock_->now(); }

  private:
    friend class detail::Bus;
    friend class SimulatedBridge;

    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<const SimClock> clock_;
    ChipAddress place_;
};

/// Creates a chip model from its type name, case-insensitive: "ds1631", "ds1775", "ads1100",
/// "mcp23016", "pcf8574a", "24xx00", "ina219", "ads1115", "sht31", "pct2075", "bme280", "24c32",
/// "ds3231", "registers", "tca9548a". Returns nullptr for an unknown name.
std::shared_ptr<ChipModel> makeChip(std::string_view typeName);

/// The type names makeChip() takes, as a list for a message ("ds1631, ds1775, ...").
std::string knownChipTypes();
/// The type names makeChip() takes, the simulator's own first, then those registered.
std::vector<std::string> chipTypeNames();

/// Adds a model that makeChip() makes by `typeName` (a test's own chip): call it before any
/// bridge is built, from one thread. Throws std::invalid_argument for a name taken already.
void registerChipModel(std::string_view typeName, std::function<std::shared_ptr<ChipModel>()> make);

}  // namespace kalo::sim

#pragma once
// What a chip measures and takes, declared as data beside its driver's registers (Registers.h):
// what a front end needs to present a chip it does not know by name. Each driver declares its
// chip type (Catalog.h) with these; the one read and the one change of a chip (Chip.h) check
// what they are given against them.
#include <cstdint>
#include <span>
#include <string_view>

namespace kalo::chips {

/// The unit of a value: its symbol as shown ("°C", "V"), and its name as Prometheus suffixes a
/// metric with it ("celsius", "volts"). Both empty for a count or a code.
struct Unit {
    std::string_view symbol;
    std::string_view name;
    /// Where `name` is not one of Prometheus's base units (hectopascals): the base unit
    /// a metric gives the value in, and how many of it one of this unit is ("pascals", 100).
    /// Empty where `name` is one itself.
    std::string_view baseName = {};
    double inBase = 1;
};

inline constexpr Unit kCelsius{"°C", "celsius"};
inline constexpr Unit kVolts{"V", "volts"};
inline constexpr Unit kAmperes{"A", "amperes"};
inline constexpr Unit kWatts{"W", "watts"};
/// Not a Prometheus base unit (there is none for resistance): the name a metric would carry.
inline constexpr Unit kOhms{"Ω", "ohms"};
/// Relative humidity in percent: Prometheus's base unit would be a ratio (0..1), but the chips
/// and every reader give percent, so metrics say so in their name.
inline constexpr Unit kPercentRelativeHumidity{"%RH", "percent"};
/// Pressure as weather reports and sensor data sheets give it; metrics give it in pascals.
inline constexpr Unit kHectopascals{"hPa", "hectopascals", "pascals", 100};
inline constexpr Unit kSeconds{"s", "seconds"};
inline constexpr Unit kNoUnit{};

/// The quantity of a measurement whose value is a moment, as Home Assistant's device class of
/// the same name: Unix seconds (UTC) in unit kSeconds, which front ends show as an ISO 8601 date
/// and time (timestampText(), Chip.h) and metrics give as the number.
inline constexpr std::string_view kTimestamp = "timestamp";

/// Something a chip measures: a value of each of its readings.
struct Measurement {
    std::string_view name;   ///< the reading's name for it, stable: "temperature", "volts"
    std::string_view title;  ///< "Temperature", "Input"
    /// What is measured, as Home Assistant's device classes name it ("temperature", "voltage");
    /// empty for a value shown beside the others and not on its own (a converter's raw code).
    std::string_view quantity;
    Unit unit;
    double minimum;  ///< the range the chip measures, in `unit`
    double maximum;
    /// Its finest step in `unit`; 0 where a setting of the chip decides it.
    double resolution;
    std::string_view registerName;  ///< the register it is read from

    /// A moment rather than an amount (quantity kTimestamp).
    constexpr bool isTimestamp() const noexcept { return quantity == kTimestamp; }
};

/// A threshold the chip compares a measurement with: in the measurement's unit and range.
struct Limit {
    std::string_view name;          ///< the reading's name for it: "th", "t_os"
    std::string_view title;         ///< "TH", "T_OS"
    std::string_view measurement;   ///< the measurement it bounds: "temperature"
    std::string_view registerName;  ///< the register that holds it (whose `wears` says whether
                                    ///< each write wears the chip's non-volatile memory)
    /// The step a user is offered when setting it, in the measurement's unit.
    double step;
};

/// The chip's pins, as one group numbered from 0: a reading's value `name` holds their levels as
/// bits (pin 0 the lowest).
struct Pins {
    std::string_view name;   ///< "pins"
    std::uint8_t count = 0;  ///< 0: the chip has none
    /// Each pin may be driven (an output, or a quasi-bidirectional pin): a change sets it.
    bool drivable = false;
    /// The reading's value of the output latches as bits ("outputs"); empty where the latch
    /// cannot be read back, so that the pins' levels stand for it.
    std::string_view latch;
};

/// A command the chip takes: start, stop, reset, convert once.
struct Command {
    std::string_view name;         ///< "start"
    std::string_view title;        ///< a button's label: "Start converting"
    std::string_view description;  ///< what it does: "Start temperature conversions"
    std::string_view done;         ///< what to say once done: "conversions started"
};

/// A setting of a chip that is not on the chip, that its readings depend on: the reference a
/// converter's volts are computed for.
struct Setting {
    std::string_view name;   ///< "supply"
    std::string_view title;  ///< "VDD"
    std::string_view description;
    Unit unit;
    double minimum;
    double maximum;
    double defaultValue;
};

/// The memory a chip holds as bytes, read whole into a reading's contents.
struct Memory {
    std::uint16_t size = 0;  ///< bytes; 0: no memory
    /// Written byte by byte, each write a wear of its non-volatile cells.
    bool wears = false;
};

}  // namespace kalo::chips

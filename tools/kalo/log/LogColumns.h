#pragma once

// The columns of `kalo log`: one reading of one chip each, named after the chip, its address and
// the unit ("ds1631@0x48_degC"), so that a log file says what it holds.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalo {
class I2cBus;
}

namespace kalo::tool {

/// One value read: the number (for the plot, the summary) and its text in the log.
struct LoggedValue {
    double number = 0;
    std::string text;
};

struct LogColumn {
    std::string name;  // "ds1631@0x48_degC"
    std::string chip;  // "ds1631@0x48"
    /// Reads the chip once on `bus`; throws kalo::Error when the reading fails.
    std::function<LoggedValue(kalo::I2cBus& bus)> read;
};

struct LogColumnOptions {
    /// The reference in volts of the chips with one; 0: their columns hold their raw code.
    double vref = 0;
};

/// The chip types a column can read, for the help text: "ds1631 ds1775 ads1100 ...".
std::string loggableChipTypes();

/// Parses "TYPE[@ADDR]" into a column, read through the chip layer's one path (at the tool's
/// bench address when none is given): what the type measures first, its raw value where that
/// needs a setting not given, or its pins. Throws UsageError for a type with nothing to log or
/// an address outside the chip's range.
LogColumn makeLogColumn(const std::string& spec, const LogColumnOptions& options);

}  // namespace kalo::tool

#pragma once

// The format of a `kalo log` file, written by the log and read back by the plot:
//
//   time,elapsed_s,ds1631@0x48_degC,ads1100@0x4A_code,failed
//   2026-12-18T18:52:25.123Z,0.000,25.0625,1200,
//   2026-12-18T18:52:26.123Z,1.000,,1201,"ds1631@0x48: error 0x8004020A ..."
//
// An empty cell is a reading that failed; the last column says which ones and why.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalo::tool {

inline constexpr std::string_view kLogTimeColumn = "time";
inline constexpr std::string_view kLogElapsedColumn = "elapsed_s";
inline constexpr std::string_view kLogFailedColumn = "failed";

/// Whether the columns of a unit (the text after a column's last '_') hold whole numbers: a
/// converter's code and pin states are integers, written as such in JSON.
inline bool unitIsWholeNumbers(std::string_view unit) {
    return unit == "code" || unit == "pins";
}

/// "2026-12-18T18:52:25.123Z": ISO 8601, UTC, milliseconds.
std::string isoTimestamp(std::chrono::system_clock::time_point time);

/// Seconds since the Unix epoch of an isoTimestamp() text (also without milliseconds); nothing
/// for text of another shape.
std::optional<double> parseIsoTimestamp(std::string_view text);

/// The field quoted as RFC 4180 asks when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text);

/// One CSV line split into fields (quotes undone); nothing for a line with an open quote.
std::optional<std::vector<std::string>> splitCsvLine(std::string_view line);

}  // namespace kalo::tool

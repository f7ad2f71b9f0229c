#pragma once

// Reads a CSV file written by `kalo log` back into numbers, for the plot.

#include <cstddef>
#include <string>
#include <vector>

namespace kalo::tool {

struct LoggedSeries {
    std::string name;            // the column: "ds1631@0x48_degC"
    std::vector<double> values;  // one per row; NaN where the reading failed
};

struct LogTable {
    std::vector<double> times;  // seconds since the Unix epoch, one per row
    std::vector<LoggedSeries> series;
    std::size_t skippedRows = 0;  // rows that did not parse (a row cut short by a crash, ...)
    std::size_t firstSkippedLine = 0;
};

/// Reads the log at `path`. Throws ToolError for a file that cannot be read, is not a regular
/// file, is not a kalo log (its first line is not the log's header) or holds no rows.
LogTable readLogTable(const std::string& path);

/// The unit of a column, the text after its last '_' ("degC"); empty when there is none.
std::string unitOf(const std::string& column);

}  // namespace kalo::tool

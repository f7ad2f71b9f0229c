#pragma once

// A chart of logged values against time, as a self-contained SVG document: one panel per unit
// (degrees, codes, pins...), each with its own value axis, sharing the time axis; one line per
// column, broken where a reading failed or the log paused.

#include <string>

#include "log/LogReader.h"

namespace kalo::tool {

/// The SVG text of the table's chart; `title` heads it.
std::string svgTimeChart(const LogTable& table, const std::string& title);

}  // namespace kalo::tool

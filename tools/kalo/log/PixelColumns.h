#pragma once

// What a column of a log can show in a picture: its readings reduced to what each pixel column
// of the chart can hold, so that a picture of a million rows is as large as one of a few hundred,
// and no spike or edge is lost. A line keeps, in each pixel column, its first, lowest, highest
// and last reading; a pin's lane keeps its level where it enters the column and every change in
// it (several changes within one pixel show as one edge there, and a toggling pin as a bar).
// Lines break where a reading failed or the log paused, unless that falls within one pixel
// column, where no gap can be seen.

#include <cstddef>
#include <functional>
#include <vector>

#include "log/LogReader.h"

namespace kalo::tool {

struct ChartPoint {
    double x;
    double y;
};
/// One unbroken run of a line: its points, left to right.
using ChartRun = std::vector<ChartPoint>;

/// Where a reading goes across (its time) and up (its value).
using ToPixel = std::function<double(double)>;

struct ColumnSpan {
    const LogTable& table;
    const std::vector<std::size_t>& order;  // the rows in time order
    const ToPixel& x;
    double breakGap;  // a pause between rows longer than this breaks the line; 0: none does
};

/// The runs of series `s`'s line, each reading at (x(time), y(value)).
std::vector<ChartRun> valueLine(const ColumnSpan& span, std::size_t s, const ToPixel& y);

/// The runs of the level line of bit `pin` of series `s`'s values: at `high` where it is set,
/// at `low` where it is clear, stepping where it changes.
std::vector<ChartRun> pinLane(const ColumnSpan& span, std::size_t s, int pin, double high,
                              double low);

}  // namespace kalo::tool

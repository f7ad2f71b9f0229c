#include "log/PixelColumns.h"

#include <algorithm>
#include <cmath>

namespace kalo::tool {

namespace {

// Walks series `s`'s readings in time order: `reading(x, value)` for each, `broken()` where the
// line breaks (a failed reading, a pause), unless the readings on either side of the break fall in
// one pixel column.
template <class Reading, class Broken>
void walk(const ColumnSpan& span, std::size_t s, Reading&& reading, Broken&& broken) {
    const auto& values = span.table.series[s].values;
    bool any = false, breaks = false;
    double previousTime = NAN, previousColumn = NAN;
    for (std::size_t i : span.order) {
        const double v = values[i];
        const double t = span.table.times[i];
        if (span.breakGap > 0 && t - previousTime > span.breakGap) breaks = true;
        previousTime = t;
        if (std::isnan(v)) {
            breaks = true;
            continue;
        }
        const double px = span.x(t);
        if (any && breaks && std::floor(px) != previousColumn) broken();
        breaks = false;
        any = true;
        previousColumn = std::floor(px);
        reading(px, v);
    }
}

}  // namespace

std::vector<ChartRun> valueLine(const ColumnSpan& span, std::size_t s, const ToPixel& y) {
    struct Reading {
        double x, value;
        std::size_t seen;  // its place among the column's readings
    };
    // The pixel column being filled: its first, lowest, highest and last reading.
    struct Column {
        double index = NAN;
        std::size_t count = 0;
        Reading first{}, lowest{}, highest{}, last{};
    } column;
    std::vector<ChartRun> runs;
    ChartRun run;
    auto flush = [&] {
        if (column.count == 0) return;
        Reading kept[] = {column.first, column.lowest, column.highest, column.last};
        std::sort(std::begin(kept), std::end(kept),
                  [](const Reading& a, const Reading& b) { return a.seen < b.seen; });
        for (std::size_t i = 0; i < std::size(kept); ++i)
            if (i == 0 || kept[i].seen != kept[i - 1].seen)
                run.push_back({kept[i].x, y(kept[i].value)});
        column.count = 0;
    };
    auto endRun = [&] {
        flush();
        if (!run.empty()) runs.push_back(std::move(run));
        run.clear();
    };
    walk(
        span, s,
        [&](double px, double v) {
            if (column.count == 0 || std::floor(px) != column.index) {
                flush();
                column.index = std::floor(px);
                column.first = column.lowest = column.highest = column.last = {px, v, 0};
                column.count = 1;
                return;
            }
            const Reading here{px, v, column.count++};
            if (v < column.lowest.value) column.lowest = here;
            if (v > column.highest.value) column.highest = here;
            column.last = here;
        },
        endRun);
    endRun();
    return runs;
}

std::vector<ChartRun> pinLane(const ColumnSpan& span, std::size_t s, int pin, double high,
                              double low) {
    std::vector<ChartRun> runs;
    ChartRun run;
    // The pixel column being filled: the level it was entered at, where it first changed, and
    // the level it ends at.
    double index = NAN, entered = NAN, changedAt = NAN, level = NAN, lastX = NAN;
    auto flush = [&] {
        if (std::isnan(changedAt)) return;
        const double other = entered == high ? low : high;
        run.push_back({changedAt, entered});
        run.push_back({changedAt, other});
        if (level == entered) run.push_back({changedAt, entered});  // and back: a glitch
        changedAt = NAN;
    };
    auto endRun = [&] {
        flush();
        if (run.size() == 1) {
            run.push_back({run[0].x + 1, run[0].y});  // one reading: a short level
        } else if (!run.empty() && (run.back().x != lastX || run.back().y != level)) {
            run.push_back({lastX, level});  // the level held to the last reading
        }
        if (!run.empty()) runs.push_back(std::move(run));
        run.clear();
        index = NAN;
    };
    walk(
        span, s,
        [&](double px, double v) {
            const bool set = (static_cast<unsigned long long>(v) >> pin) & 1u;
            const double y = set ? high : low;
            if (std::isnan(index)) {
                run.push_back({px, y});
                entered = y;
            } else if (std::floor(px) != index) {
                flush();
                entered = level;
            }
            index = std::floor(px);
            if (y != entered && std::isnan(changedAt)) changedAt = px;
            level = y;
            lastX = px;
        },
        endRun);
    endRun();
    return runs;
}

}  // namespace kalo::tool

#include "log/SvgTimeChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/PosixOnWindows.h"
#include "log/PixelColumns.h"

namespace kalo::tool {

namespace {

constexpr double kWidth = 1000, kLeft = 80, kRight = 230, kTop = 50, kPanelHeight = 240,
                 kPanelGap = 50, kBottom = 60;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                    "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// The length of the UTF-8 sequence at `at` when it is one XML may hold (no surrogate, no
// U+FFFE or U+FFFF, no control character but tab and line ends); 0 when it is not.
std::size_t xmlCharacterLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code == 0xFFFE || code == 0xFFFF)
        return 0;
    return length;
}

// Text as XML character data or an attribute value: the markup characters escaped, and whatever
// XML cannot hold (a control character, bytes that are no UTF-8) shown as U+FFFD.
std::string escaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = xmlCharacterLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        switch (text[i]) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// A point of a line, as short as it can be written: a tenth of a pixel, without a ".0".
void writePoint(std::ostringstream& svg, const ChartPoint& point) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%.1f", point.x);
    if (n > 2 && buffer[n - 1] == '0' && buffer[n - 2] == '.') n -= 2;
    buffer[n++] = ',';
    int m = std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "%.1f", point.y);
    if (m > 2 && buffer[n + m - 1] == '0' && buffer[n + m - 2] == '.') m -= 2;
    svg.write(buffer, n + m);
}

// A polyline through the run; `attributes` (each with a space in front) go before its points.
void writePolyline(std::ostringstream& svg, const ChartRun& run, const std::string& attributes) {
    svg << "<polyline" << attributes << " points=\"";
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (i) svg << ' ';
        writePoint(svg, run[i]);
    }
    svg << "\"/>\n";
}

// The readings of a column that gave a value (a failed one is NaN).
std::size_t readingsOf(const std::vector<double>& values) {
    std::size_t readings = 0;
    for (double v : values) readings += std::isnan(v) ? 0 : 1;
    return readings;
}

// 1, 2 or 5 times a power of ten, near `span / count`.
double niceStep(double span, int count) {
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

std::string valueLabel(double value, double step) {
    char buffer[32];
    if (std::abs(value) >= 1e9 || (step < 1e-6 && value != 0)) {
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
        return buffer;
    }
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    std::snprintf(buffer, sizeof buffer, "%.*f", std::min(decimals, 6), value);
    return buffer;
}

// The ticks from `first` to `last`, `step` apart, counted rather than stepped: near 1e16 a step
// below the numbers' precision leaves `v += step` where it was.
std::vector<double> ticks(double first, double last, double step) {
    constexpr double kMost = 24;
    std::vector<double> at;
    const double count = std::floor((last - first) / step + 1e-9);
    if (!(count >= 0)) return at;
    for (double i = 0; i <= std::min(count, kMost); ++i) at.push_back(first + i * step);
    return at;
}

// A step between time ticks that people count in: seconds, minutes, hours, days.
double timeStep(double span) {
    const double steps[] = {1,     2,     5,      10,     15,      30,     60,    120,
                            300,   600,   900,    1800,   3600,    7200,   10800, 21600,
                            43200, 86400, 172800, 604800, 1209600, 2592000};
    for (double s : steps)
        if (span / s <= 8) return s;
    return niceStep(span, 8);
}

std::string timeLabel(double seconds, double step, double span) {
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[32];
    if (span > 86400)
        std::strftime(buffer, sizeof buffer, step >= 86400 ? "%m-%d" : "%m-%d %H:%M", &utc);
    else
        std::strftime(buffer, sizeof buffer, step < 60 ? "%H:%M:%S" : "%H:%M", &utc);
    return buffer;
}

std::string dateTime(double seconds) {
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
    return buffer;
}

struct Panel {
    std::string unit;
    std::vector<std::size_t> series;  // indices into the table
    int pins = 0;                     // a panel of pin levels: one lane a pin, one column
    double height = kPanelHeight;
};

constexpr double kLaneHeight = 20;

// Pin states are logged as one number a row (an expander's port, pin 0 in bit 0); a picture of
// 65535 means nothing, so each pin gets a lane with its level. 8 pins, or 16 where a value needs
// them.
int pinCount(const LoggedSeries& series) {
    double most = 0;
    for (double v : series.values)
        if (!std::isnan(v)) most = std::max(most, v);
    return most > 255 ? 16 : 8;
}

using XOf = std::function<double(double)>;

// The time axis under a panel; the axis title under the last one.
void drawTimeAxis(std::ostringstream& svg, double top, double bottom, double t0, double t1,
                  double tStep, const XOf& x, bool last) {
    svg << "<g class=\"x-axis\">\n";
    for (double t : ticks(std::ceil(t0 / tStep) * tStep, t1, tStep)) {
        svg << "<line x1=\"" << number(x(t)) << "\" x2=\"" << number(x(t)) << "\" y1=\""
            << number(top) << "\" y2=\"" << number(bottom + 5) << "\" stroke=\"#eee\"/>\n"
            << "<text x=\"" << number(x(t)) << "\" y=\"" << number(bottom + 18)
            << "\" text-anchor=\"middle\">" << escaped(timeLabel(t, tStep, t1 - t0)) << "</text>\n";
    }
    if (last)
        svg << "<text x=\"" << number(kLeft + kPlotWidth / 2) << "\" y=\"" << number(bottom + 40)
            << "\" text-anchor=\"middle\">time (UTC)</text>\n";
    svg << "</g>\n";
}

// One column of pin states as a lane a pin, highest pin on top: a line high or low, as a logic
// analyser draws them, broken where a reading failed. Opens the panel's group; the caller closes
// it after the time axis.
void drawPinPanel(std::ostringstream& svg, const LogTable& table, const Panel& panel,
                  const ColumnSpan& span, double top, const char* stroke) {
    const auto& series = table.series[panel.series.front()];
    svg << "<g class=\"panel\" data-unit=\"pins\" data-pins=\"" << panel.pins << "\">\n"
        << "<rect x=\"" << kLeft << "\" y=\"" << number(top) << "\" width=\"" << kPlotWidth
        << "\" height=\"" << number(panel.height) << "\" fill=\"none\" stroke=\"#888\"/>\n";
    svg << "<g class=\"y-axis\">\n";
    for (int pin = 0; pin < panel.pins; ++pin) {
        const double laneTop = top + (panel.pins - 1 - pin) * kLaneHeight;
        svg << "<text x=\"" << kLeft - 8 << "\" y=\"" << number(laneTop + kLaneHeight - 6)
            << "\" text-anchor=\"end\">P" << pin << "</text>\n";
    }
    svg << "</g>\n"
        << "<text transform=\"translate(18," << number(top + panel.height / 2)
        << ") rotate(-90)\" text-anchor=\"middle\">pins</text>\n";
    svg << "<g class=\"series\" data-column=\"" << escaped(series.name) << "\" stroke=\"" << stroke
        << "\" fill=\"none\" stroke-width=\"1.5\">\n";
    for (int pin = 0; pin < panel.pins; ++pin) {
        const double laneTop = top + (panel.pins - 1 - pin) * kLaneHeight;
        const double high = laneTop + 4, low = laneTop + kLaneHeight - 7;  // a gap between lanes
        for (const ChartRun& run : pinLane(span, panel.series.front(), pin, high, low)) {
            writePolyline(svg, run, " data-pin=\"" + std::to_string(pin) + "\"");
        }
    }
    svg << "</g>\n";
    const std::size_t readings = readingsOf(series.values);
    svg << "<g class=\"legend\">\n"
        << "<text x=\"" << kLeft + kPlotWidth + 12 << "\" y=\"" << number(top + 14) << "\">"
        << escaped(series.name) << "</text>\n"
        << "<text x=\"" << kLeft + kPlotWidth + 12 << "\" y=\"" << number(top + 28)
        << "\" fill=\"#777\" font-size=\"10\">" << readings << " readings, "
        << series.values.size() - readings << " failed; high up, low down</text>\n"
        << "</g>\n";
}

}  // namespace

std::string svgTimeChart(const LogTable& table, const std::string& title) {
    // Rows in time order (a clock set back between two appended runs leaves them out of order).
    std::vector<std::size_t> order(table.times.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return table.times[a] < table.times[b]; });
    double t0 = table.times[order.front()], t1 = table.times[order.back()];
    if (t1 - t0 < 1) {
        t0 -= 0.5;
        t1 += 0.5;
    }
    // A pause of the log (runs appended to one file, hours apart) breaks the lines, as a failed
    // reading does: more than five times the usual spacing between rows.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < order.size(); ++i)
        gaps.push_back(table.times[order[i]] - table.times[order[i - 1]]);
    double usualGap = 0;
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        usualGap = gaps[gaps.size() / 2];
    }
    const double breakGap = usualGap > 0 ? 5 * usualGap : 0;

    std::vector<Panel> panels;
    std::map<std::string, std::size_t> panelOfUnit;
    for (std::size_t s = 0; s < table.series.size(); ++s) {
        const std::string unit = unitOf(table.series[s].name);
        if (unit == "pins") {
            const int pins = pinCount(table.series[s]);
            panels.push_back({unit, {s}, pins, pins * kLaneHeight});
            continue;
        }
        auto [it, added] = panelOfUnit.emplace(unit, panels.size());
        if (added) panels.push_back({unit, {}});
        panels[it->second].series.push_back(s);
    }

    double height = kTop - kPanelGap + kBottom;
    for (const Panel& panel : panels) height += panel.height + kPanelGap;
    auto x = [&](double t) { return kLeft + (t - t0) / (t1 - t0) * kPlotWidth; };

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << number(height) << "\" viewBox=\"0 0 " << kWidth << " " << number(height)
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << escaped(title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kLeft << "\" y=\"24\" font-size=\"15\">" << escaped(title) << "</text>\n"
        << "<text x=\"" << kLeft << "\" y=\"40\" fill=\"#555\">" << table.times.size() << " rows, "
        << escaped(dateTime(table.times[order.front()])) << " to "
        << escaped(dateTime(table.times[order.back()])) << " UTC</text>\n";

    const double tStep = timeStep(t1 - t0);
    const ToPixel toX = x;
    const ColumnSpan span{table, order, toX, breakGap};
    std::size_t colour = 0;
    double nextTop = kTop;
    for (std::size_t p = 0; p < panels.size(); ++p) {
        const Panel& panel = panels[p];
        const double top = nextTop;
        const double bottom = top + panel.height;
        nextTop = bottom + kPanelGap;
        if (panel.pins > 0) {
            drawPinPanel(svg, table, panel, span, top, kColours[colour++ % std::size(kColours)]);
            drawTimeAxis(svg, top, bottom, t0, t1, tStep, x, p + 1 == panels.size());
            svg << "</g>\n";
            continue;
        }
        double low = INFINITY, high = -INFINITY;
        for (std::size_t s : panel.series)
            for (double v : table.series[s].values)
                if (!std::isnan(v)) {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
        if (low > high) low = 0, high = 1;  // nothing was read: an empty panel
        // Where the span is no finite double (-1e308 to 1e308), the axis works in quarters.
        const double scale = std::isfinite(high - low) ? 1 : 4;
        low /= scale;
        high /= scale;
        if (high - low < 1e-9) {
            const double margin = std::max(std::abs(low) * 0.05, 0.5);
            low -= margin;
            high += margin;
        }
        const double vStep = niceStep(high - low, 5);
        low = std::floor(low / vStep) * vStep;
        high = std::ceil(high / vStep) * vStep;
        if (!std::isfinite(low) || !std::isfinite(high)) {  // the rounding went past the doubles
            low = std::max(low, -std::numeric_limits<double>::max() / scale);
            high = std::min(high, std::numeric_limits<double>::max() / scale);
        }
        auto y = [&](double v) { return bottom - (v / scale - low) / (high - low) * panel.height; };

        svg << "<g class=\"panel\" data-unit=\"" << escaped(panel.unit) << "\">\n";
        svg << "<rect x=\"" << kLeft << "\" y=\"" << number(top) << "\" width=\"" << kPlotWidth
            << "\" height=\"" << panel.height << "\" fill=\"none\" stroke=\"#888\"/>\n";
        // The value axis.
        svg << "<g class=\"y-axis\">\n";
        for (double v : ticks(low, high, vStep)) {
            const double at = bottom - (v - low) / (high - low) * panel.height;
            svg << "<line x1=\"" << kLeft - 5 << "\" x2=\"" << kLeft + kPlotWidth << "\" y1=\""
                << number(at) << "\" y2=\"" << number(at) << "\" stroke=\"#ddd\"/>\n"
                << "<text x=\"" << kLeft - 8 << "\" y=\"" << number(at + 4)
                << "\" text-anchor=\"end\">"
                << valueLabel(std::clamp(v * scale, -std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::max()),
                              vStep * scale)
                << "</text>\n";
        }
        svg << "</g>\n"
            << "<text transform=\"translate(18," << number((top + bottom) / 2)
            << ") rotate(-90)\" text-anchor=\"middle\">" << escaped(panel.unit) << "</text>\n";
        drawTimeAxis(svg, top, bottom, t0, t1, tStep, x, p + 1 == panels.size());

        // The lines, one group per column, with a polyline per unbroken run of readings.
        double legendY = top + 10;
        for (std::size_t s : panel.series) {
            const auto& series = table.series[s];
            const char* stroke = kColours[colour++ % std::size(kColours)];
            svg << "<g class=\"series\" data-column=\"" << escaped(series.name) << "\" stroke=\""
                << stroke << "\" fill=\"none\" stroke-width=\"1.5\">\n";
            for (const ChartRun& run : valueLine(span, s, y)) {
                if (run.size() == 1) {
                    svg << "<circle cx=\"" << number(run[0].x) << "\" cy=\"" << number(run[0].y)
                        << "\" r=\"2\" fill=\"" << stroke << "\"/>\n";
                    continue;
                }
                writePolyline(svg, run, "");
            }
            svg << "</g>\n";
            // The legend, beside the panel.
            const std::size_t readings = readingsOf(series.values);
            svg << "<g class=\"legend\">\n"
                << "<line x1=\"" << kLeft + kPlotWidth + 12 << "\" x2=\"" << kLeft + kPlotWidth + 32
                << "\" y1=\"" << number(legendY) << "\" y2=\"" << number(legendY) << "\" stroke=\""
                << stroke << "\" stroke-width=\"2\"/>\n"
                << "<text x=\"" << kLeft + kPlotWidth + 38 << "\" y=\"" << number(legendY + 4)
                << "\">" << escaped(series.name) << "</text>\n"
                << "<text x=\"" << kLeft + kPlotWidth + 38 << "\" y=\"" << number(legendY + 18)
                << "\" fill=\"#777\" font-size=\"10\">" << readings << " readings, "
                << series.values.size() - readings << " failed</text>\n"
                << "</g>\n";
            legendY += 34;
        }
        svg << "</g>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace kalo::tool

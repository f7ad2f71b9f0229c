/*
 * Takes a reading once, or repeatedly at an interval while showing its trend. addWatchOptions()
 * binds the command-line options to a WatchOptions, and readOrWatch() uses that to choose between
 * the two modes. The caller supplies the read function and the printer for a single reading; the
 * loop keeps the running minimum, maximum and previous value itself. It ends on an interrupt or
 * when the requested count is reached.
 */
#include "Watch.h"

#include <unistd.h>
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "Trace.h"

namespace kalo::tool {

// The options keep references into the WatchOptions object and not the shared pointer, so the
// caller must hold on to it until parsing is over.
void addWatchOptions(CLI::App& command, const std::shared_ptr<WatchOptions>& options) {
    command
        .add_option("--watch,-w", options->seconds,
                    "Repeat the reading every SECONDS with a live line of value and trend, "
                    "until Ctrl-C")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 86400.0));
    // Zero sets no limit: the loop tests for a count above zero.
    command.add_option("--count,-n", options->count, "With --watch: stop after N readings")
        ->check(CLI::Range(0, 1000000000));
}

namespace {

std::string formatDelta(double delta) {
    char buffer[32];
    // The plus flag shows the sign of a rise too, with four significant digits: 0.5 gives "+0.5".
    std::snprintf(buffer, sizeof buffer, "%+.4g", delta);
    return buffer;
}

// Sleeps in short steps so that Ctrl-C ends the wait at once.
void pause(double seconds) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline on the steady clock, so neither changes to the system time nor the length
    // of the single sleeps shift the end.
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!interrupted() && Clock::now() < end) {
        Clock::duration left = end - Clock::now();
        // Waits at most 50 ms before looking at the interrupt flag again; 0.12 s becomes steps of
        // about 50, 50 and 20 ms.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

}  // namespace

void readOrWatch(Context& context, const WatchOptions& watch, const std::function<Reading()>& read,
                 const std::function<void(const Reading&)>& printOnce) {
    auto& out = context.out;
    // Without an interval there is a single reading. Its fields go into the command's result one
    // by one, beside whatever is there already.
    if (watch.seconds <= 0) {
        Reading r = read();
        for (auto& [key, value] : r.data.items()) out.result()[key] = value;
        printOnce(r);
        return;
    }

    installInterruptHandler();
    // Rewriting one line in place suits only a terminal, and trace output would break it up;
    // otherwise each reading gets its own line.
    const bool live = !out.jsonMode() && isatty(STDOUT_FILENO) && !context.trace.enabled();
    double first = 0, previous = 0, low = 0, high = 0;
    int n = 0;
    while (!interrupted()) {
        Reading r = read();
        ++n;
        // The first reading seeds the statistics; starting from 0 would give a false minimum for
        // readings that are all positive.
        if (n == 1) first = low = high = r.value;
        low = std::min(low, r.value);
        high = std::max(high, r.value);
        // Compares with the previous reading exactly, without tolerance: 21.5, 22 and 22 give "-",
        // "rising" and "steady".
        std::string trend = n == 1               ? "-"
                            : r.value > previous ? "rising"
                            : r.value < previous ? "falling"
                                                 : "steady";
        const char* arrow = n == 1               ? " "
                            : r.value > previous ? "↑"
                            : r.value < previous ? "↓"
                                                 : "→";
        if (out.jsonMode()) {
            json line = r.data;
            line["reading"] = n;
            line["trend"] = trend;
            // The first reading has no predecessor, so its line carries no change field.
            if (n > 1) line["change"] = r.value - previous;
            if (context.trace.enabled()) line["trace"] = context.trace.take();
            out.jsonLine(line);
        } else {
            context.trace.flush();
            std::string line = r.text + "  " + arrow;
            if (n > 1) line += " " + formatDelta(r.value - previous);
            char stats[96];
            std::snprintf(stats, sizeof stats, "   [%d readings, min %.6g, max %.6g]", n, low,
                          high);
            line += stats;
            // The carriage return goes back to the start of the line and the escape sequence
            // erases to its end, so a shorter line leaves no remains of a longer one.
            if (live)
                std::cout << "\r\033[K" << line << std::flush;
            else
                std::cout << line << std::endl;
        }
        previous = r.value;
        // Tested before the pause, so the last reading is not followed by a needless wait: a count
        // of 3 pauses twice.
        if (watch.count > 0 && n >= watch.count) break;
        pause(watch.seconds);
    }
    // The live line has no newline yet; this keeps the summary off it.
    if (live) std::cout << '\n';
    // Also reached after Ctrl-C. By now previous holds the last reading, and one reading alone has
    // no change to sum up.
    if (!out.jsonMode() && n > 1)
        std::cout << n << " readings, from " << first << " to " << previous << " (change "
                  << formatDelta(previous - first) << ")\n";
}

}  // namespace kalo::tool

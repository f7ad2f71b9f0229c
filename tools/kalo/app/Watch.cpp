#include "app/Watch.h"

#include <unistd.h>
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/Trace.h"

namespace kalo::tool {

namespace {
// Faster than every 10 ms only loads the bus; slower than a day is a typo.
constexpr double kMinimumInterval = 0.01, kMaximumInterval = 86400;
}  // namespace

void addWatchOptions(CLI::App& command, const std::shared_ptr<WatchOptions>& options) {
    // Parsed here rather than by CLI11, which takes "nan" and "inf" for numbers and 010 for 8.
    auto check = [](auto parse) {
        return [parse](const std::string& text) {
            try {
                parse(text);
            } catch (const UsageError& e) {
                throw CLI::ValidationError(e.what());
            }
        };
    };
    CLI::Option* watch = command.add_option_function<std::string>(
        "--watch,-w", check([options](const std::string& text) {
            options->seconds =
                parseNumberIn(text, "--watch", kMinimumInterval, kMaximumInterval, "seconds");
        }),
        "Repeat the reading every SECONDS (0.01 to 86400) with a live line of value and "
        "trend, until Ctrl-C");
    watch->type_name("SECONDS");
    command
        .add_option_function<std::string>(
            "--count,-n", check([options](const std::string& text) {
                long long n = parseInteger(text, "--count");
                if (n < 1 || n > 1000000000)
                    throw UsageError("--count: " + text + " is outside 1..1000000000");
                options->count = static_cast<int>(n);
            }),
            "Stop after N readings (needs --watch)")
        ->type_name("N")
        ->needs(watch)       // a count of one reading without a watch would be silently ignored
        ->option_text("N");  // CLI11's own "Needs: --watch" there runs into the text
}

namespace {

std::string formatDelta(double delta) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%+.4g", delta);
    return buffer;
}

// Sleeps in short steps so that Ctrl-C ends the wait at once.
void pause(double seconds) {
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!interrupted() && Clock::now() < end) {
        // The time may run out between the loop's test and this line; sleep_for returns at once
        // for a zero or negative duration.
        Clock::duration left = end - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

}  // namespace

void readOrWatch(Context& context, const WatchOptions& watch, const std::function<Reading()>& read,
                 const std::function<void(const Reading&)>& printOnce) {
    auto& out = context.out;
    if (watch.seconds <= 0) {
        Reading r = read();
        for (auto& [key, value] : r.data.items()) out.result()[key] = value;
        printOnce(r);
        return;
    }

    installInterruptHandler();
    const bool live = !out.jsonMode() && isatty(STDOUT_FILENO) && !context.trace.enabled();
    double first = 0, previous = 0, low = 0, high = 0;
    int n = 0;
    while (!interrupted()) {
        Reading r = read();
        ++n;
        if (n == 1) first = low = high = r.value;
        low = std::min(low, r.value);
        high = std::max(high, r.value);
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
            if (n > 1) line["change"] = r.value - previous;
            if (context.trace.enabled()) line["trace"] = context.trace.take();
            out.jsonLine(line);
        } else {
            context.trace.flush();
            std::string line = r.text + "  " + arrow;
            if (n > 1) line += " " + formatDelta(r.value - previous);
            char stats[96];
            std::snprintf(stats, sizeof stats, "   [%d reading%s, min %.6g, max %.6g]", n,
                          n == 1 ? "" : "s", low, high);
            line += stats;
            if (live)
                std::cout << "\r\033[K" << line;
            else
                std::cout << line << '\n';
        }
        requireWritableOutput();  // flushes: each reading shows at once
        previous = r.value;
        if (watch.count > 0 && n >= watch.count) break;
        pause(watch.seconds);
    }
    if (live) std::cout << '\n';
    if (!out.jsonMode() && n > 1)
        std::cout << n << " readings, from " << first << " to " << previous << " (change "
                  << formatDelta(previous - first) << ")\n";
}

}  // namespace kalo::tool

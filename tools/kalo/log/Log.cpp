// `kalo log`: readings of several chips in one row, every INTERVAL, with timestamps, as CSV or
// JSON lines, for hours or days. A reading that fails leaves its cell empty and says why in the
// row; a bridge that goes away (an unplugged adapter) is opened again at each row until it is
// back, and the log goes on.

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "app/RecoverAfter.h"
#include "app/Tool.h"
#include "app/Trace.h"
#include "chips/Chips.h"
#include "kalo/Bridge.h"
#include "kalo/Errno.h"
#include "kalo/Error.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "log/LogColumns.h"
#include "log/LogFormat.h"
#include "log/LogReader.h"
#include "log/LogSink.h"

namespace kalo::tool {

namespace {

using Clock = std::chrono::steady_clock;

// The command line as typed. Times, counts and the voltage stay text so that run() can quote them
// in its errors; an empty string means the option was not given.
struct Options {
    std::vector<std::string> chips;
    std::string interval, count, duration;
    std::string format;  // csv or jsonl; empty: jsonl with --json, else csv
    std::string output;
    std::string vref;
    int recoverAfter = 0;
};

// "90", "1.5", "30s", "5m", "12h", "7d" in seconds; finite, above 0 and at most `most`.
double parseSeconds(const std::string& text, const std::string& what, double most) {
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0;
    // from_chars ignores the locale and skips no blanks, so "1.5" reads the same everywhere and "
    // 5" is refused.
    auto [end, ec] = std::from_chars(first, last, value);
    double unit = 1;
    // True when exactly one character is left: for "1.5h" the number ends at the h. Longer endings
    // such as "5min" skip this block and fail the end test below.
    if (ec == std::errc() && end + 1 == last) {
        switch (*end) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            default:
                // Marks an unknown letter: with end back at the start, the test for a fully used
                // text below fails.
                end = first;
                break;
        }
        if (end != first) ++end;
    }
    // from_chars accepts "inf" and "nan", so the finite test is needed besides the error code.
    if (ec != std::errc() || end != last || !std::isfinite(value))
        throw UsageError(what + ": '" + text + "' is not a time (e.g. 10, 1.5, 30s, 5m, 12h, 7d)");
    value *= unit;
    // Tested after scaling: "12h" is 43200 s and passes the interval's limit of 86400, while "2d"
    // is 172800 s and does not. A product that overflows to infinity is caught here too.
    if (!(value > 0) || value > most)
        throw UsageError(what + ": '" + text + "' is outside 0 (excluded) .. " +
                         std::to_string(static_cast<long long>(most)) + " s");
    return value;
}

// Why a reading has no value, kept as two parts because JSON rows give them separate keys and CSV
// rows join them.
struct Failure {
    std::string number;  // "0x8004020A"; empty for a failure outside the library
    std::string description;
};

// One reading of one row. While ok is false, failure is what gets written and value is ignored; a
// new cell starts out as failed.
struct Cell {
    bool ok = false;
    LoggedValue value;
    Failure failure;
};

Failure failureOf(const kalo::Error& e) {
    return {hexNumber(e.number()), e.description()};
}

// A library error reads "error 0x8004020A" and then its description; a failure without a number is
// the description alone.
std::string failureText(const Failure& f) {
    return f.number.empty() ? f.description : "error " + f.number + " " + f.description;
}

// Time, elapsed, the chips, then the failures. RowWriter::write puts its cells in this same order,
// so the two have to change together.
std::string csvHeader(const std::vector<LogColumn>& columns) {
    std::string line = std::string(kLogTimeColumn) + "," + std::string(kLogElapsedColumn);
    for (const auto& c : columns) line += "," + csvField(c.name);
    return line + "," + std::string(kLogFailedColumn);
}

// Formats a row as a CSV or JSON line and passes it to the sink. It holds references to the sink
// and the columns, so both must outlive it.
class RowWriter {
  public:
    RowWriter(bool jsonLines, LogSink& sink, const std::vector<LogColumn>& columns)
        : jsonLines_(jsonLines), sink_(sink), columns_(columns) {}

    // cells[i] belongs to columns_[i], so both must have the same length and order. The trace goes
    // into JSON rows only.
    void write(const std::string& time, double elapsed, const std::vector<Cell>& cells,
               json trace) {
        char seconds[32];
        // Milliseconds for the CSV cell: 12.3456 becomes 12.346. The JSON branch rounds to the
        // same precision but keeps a number.
        std::snprintf(seconds, sizeof seconds, "%.3f", elapsed);
        if (jsonLines_) {
            // In the order of the CSV columns, for a reader's eye.
            nlohmann::ordered_json row = nlohmann::ordered_json::object();
            row[kLogTimeColumn] = time;
            row[kLogElapsedColumn] = std::round(elapsed * 1000) / 1000;
            nlohmann::ordered_json failed = nlohmann::ordered_json::object();
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (cells[i].ok) {
                    // Units counted in whole numbers are written as integers, so that JSON shows 3
                    // and not 3.0.
                    if (unitIsWholeNumbers(unitOf(columns_[i].name)))
                        row[columns_[i].name] = std::llround(cells[i].value.number);
                    else
                        row[columns_[i].name] = cells[i].value.number;
                } else {
                    // The key stays, with null, so every JSON row has the same columns whether or
                    // not a chip answered.
                    row[columns_[i].name] = nullptr;
                    nlohmann::ordered_json f = nlohmann::ordered_json::object();
                    if (!cells[i].failure.number.empty()) f["number"] = cells[i].failure.number;
                    f["description"] = cells[i].failure.description;
                    failed[columns_[i].name] = f;
                }
            }
            // The key is left out when nothing failed, whereas a CSV row always ends in its
            // failure cell, possibly empty.
            if (!failed.empty()) row[kLogFailedColumn] = failed;
            if (!trace.is_null() && !trace.empty()) row["trace"] = std::move(trace);
            // dump() without an indent gives a single line, which JSON lines require.
            sink_.writeLine(row.dump());
            return;
        }
        std::string line = time + "," + seconds;
        std::string failed;
        // Stays true while every cell so far has failed with the same text as the first one. A
        // single good reading or a different error makes it false for the rest of the row.
        bool allAlike = true;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            line += ",";
            allAlike = allAlike && !cells[i].ok &&
                       failureText(cells[i].failure) == failureText(cells[0].failure);
            if (cells[i].ok) {
                line += cells[i].value.text;
            } else {
                if (!failed.empty()) failed += "; ";
                // Names the failing reading by its chip; the JSON branch uses the column name as
                // the key.
                failed += columns_[i].chip + ": " + failureText(cells[i].failure);
            }
        }
        // A bridge that cannot be reached fails every reading alike: said once.
        if (allAlike && cells.size() > 1) failed = "all: " + failureText(cells[0].failure);
        // Failure texts can hold commas, so the joined text goes through csvField to stay one
        // cell.
        sink_.writeLine(line + "," + csvField(failed));
    }

  private:
    bool jsonLines_;
    LogSink& sink_;
    const std::vector<LogColumn>& columns_;
};

// Waits until `due`, in short steps so that Ctrl-C ends the wait at once.
void waitUntil(Clock::time_point due) {
    // Returns when the time has come or on Ctrl-C without saying which, so the caller has to ask
    // interrupted() again. A time already past returns at once.
    while (!interrupted()) {
        const auto now = Clock::now();
        if (now >= due) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(due - now, std::chrono::milliseconds(50)));
    }
}

void run(Context& context, const Options& options) {
    const bool watching = !options.interval.empty();
    if (!watching && !options.duration.empty())
        throw UsageError("--duration needs --interval: without it the log takes one row");
    const double interval = watching ? parseSeconds(options.interval, "--interval", 86400) : 0;
    const double duration =
        options.duration.empty() ? 0 : parseSeconds(options.duration, "--duration", 3650 * 86400.0);
    long long count = watching ? 0 : 1;
    if (!options.count.empty()) {
        count = parseInteger(options.count, "--count");
        if (count < 1 || count > 1000000000)
            throw UsageError("--count: '" + options.count + "' is outside 1..1000000000");
        // One row needs no interval; more do.
        if (!watching && count > 1)
            throw UsageError("--count needs --interval: without it the log takes one row");
    }
    std::string format = options.format;
    if (format.empty()) format = context.options.json ? "jsonl" : "csv";
    if (format != "csv" && format != "jsonl")
        throw UsageError("--format: '" + format + "' is neither csv nor jsonl");
    if (context.options.json && format == "csv" && options.output.empty())
        throw UsageError("--json prints JSON on standard output: CSV rows need --output FILE");
    LogColumnOptions columnOptions;
    if (!options.vref.empty()) columnOptions.vref = parseNumber(options.vref, "--vref");

    std::vector<LogColumn> columns;
    for (const auto& spec : options.chips) {
        columns.push_back(makeLogColumn(spec, columnOptions));
        // The reference within the range of each chip that takes it.
        if (!options.vref.empty()) {
            const auto* type = kalo::chips::findChipType(spec.substr(0, spec.find('@')));
            if (const auto* setting = kalo::chips::findSetting(*type, kReferenceSetting))
                parseNumberIn(options.vref, "--vref", setting->minimum, setting->maximum,
                              std::string(setting->unit.symbol));
        }
        for (std::size_t i = 0; i + 1 < columns.size(); ++i)
            if (columns[i].name == columns.back().name)
                throw UsageError("'" + spec + "' is logged twice");
    }

    RecoveringBus bus(
        context.session.bridge(), options.recoverAfter, [&](const kalo::BusRecovery& recovery) {
            std::cerr << "kalo log: " << isoTimestamp(std::chrono::system_clock::now())
                      << " readings kept failing; bus recovery: "
                      << (recovery.freed ? "the bus is free" : "still held") << " after "
                      << recovery.attempts << " attempt(s)\n";
        });

    const bool jsonLines = format == "jsonl";
    const std::string header = jsonLines ? "" : csvHeader(columns);
    auto sink = options.output.empty() ? std::make_unique<LogSink>()
                                       : std::make_unique<LogSink>(options.output, header);
    RowWriter writer(jsonLines, *sink, columns);
    if (!jsonLines && sink->wantsHeader()) sink->writeLine(header);

    installInterruptHandler();
    const auto start = Clock::now();
    std::vector<long long> failures(columns.size(), 0);
    long long rows = 0, readingsOk = 0, reopened = 0, skippedSlots = 0;
    bool linkDown = false;
    long long slot = 0;
    const bool textNotes = !context.options.json;

    bool firstRow = true;
    while (!interrupted()) {
        // The first row is the start, at 0.000 s however long the lines before took; the others
        // at the moment they are read.
        const auto rowAt = firstRow ? start : Clock::now();
        firstRow = false;
        const std::string time = isoTimestamp(std::chrono::system_clock::now());
        const double elapsed = std::chrono::duration<double>(rowAt - start).count();
        std::vector<Cell> cells(columns.size());
        Failure down;
        if (linkDown) {
            try {
                context.session.reopen();
                linkDown = false;
                ++reopened;
                if (textNotes)
                    std::cerr << "kalo log: " << time << " the bridge is back on "
                              << context.session.devicePath() << '\n';
            } catch (const kalo::Error& e) {
                down = {hexNumber(e.number()), "bridge not reachable: " + e.description()};
            }
        }
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (linkDown) {
                cells[i].failure = down;
                continue;
            }
            try {
                cells[i].value = columns[i].read(bus);
                cells[i].ok = true;
            } catch (const kalo::Error& e) {
                cells[i].failure = failureOf(e);
                if (kalo::linkLost(e.number())) {
                    linkDown = true;
                    down = {hexNumber(e.number()), "not read: the bridge went away"};
                    if (textNotes)
                        std::cerr << "kalo log: " << time << " lost the bridge (" << e.description()
                                  << "); opening it again every " << (watching ? interval : 0)
                                  << " s\n";
                }
            } catch (const ToolError& e) {
                cells[i].failure = {"", e.what()};
            }
        }
        json trace;
        if (context.trace.enabled()) {
            if (context.options.json)
                trace = context.trace.take();
            else
                context.trace.flush();
        }
        bool anyFailed = false;
        for (const auto& cell : cells) anyFailed = anyFailed || !cell.ok;
        // A row that Ctrl-C cut short says nothing about the chips.
        if (interrupted() && anyFailed) break;
        writer.write(time, elapsed, cells, jsonLines ? std::move(trace) : json());
        ++rows;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].ok)
                ++readingsOk;
            else
                ++failures[i];
        }

        if (count > 0 && rows >= count) break;
        if (!watching) break;
        // Rows keep to a fixed grid from the start, so that they do not drift; a slot that went
        // by while a row was being read is skipped.
        ++slot;
        const auto slotTime = [&] { return static_cast<double>(slot) * interval; };
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (slotTime() < now) {
            const auto next = static_cast<long long>(std::ceil(now / interval));
            skippedSlots += next - slot;
            slot = next;
        }
        if (duration > 0 && slotTime() >= duration) break;
        waitUntil(start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(slotTime())));
    }

    json summary = {{"rows", rows},
                    {"readings_failed", json::object()},
                    {"bridge_reopened", reopened},
                    {"slots_skipped", skippedSlots}};
    for (std::size_t i = 0; i < columns.size(); ++i)
        summary["readings_failed"][columns[i].name] = failures[i];
    if (!options.output.empty()) summary["output"] = options.output;
    if (context.options.json) {
        context.out.jsonLine({{"summary", summary}});
    } else {
        std::cerr << "kalo log: " << rows << (rows == 1 ? " row" : " rows");
        if (!options.output.empty()) std::cerr << " appended to " << options.output;
        std::cerr << "; failed readings:";
        for (std::size_t i = 0; i < columns.size(); ++i)
            std::cerr << (i ? ", " : " ") << columns[i].name << " " << failures[i];
        if (reopened > 0)
            std::cerr << "; the bridge was opened again "
                      << (reopened == 1 ? "once" : std::to_string(reopened) + " times");
        if (skippedSlots > 0)
            std::cerr << "; " << skippedSlots << (skippedSlots == 1 ? " row" : " rows")
                      << " skipped (the readings took longer than the interval)";
        std::cerr << '\n';
    }
    if (rows > 0 && readingsOk == 0) throw ToolError("no reading succeeded");
}

RegisterCommand registration("log", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    auto* cmd = app.add_subcommand(
        "log", "Log readings of several chips, one row every --interval, as CSV or JSON lines");
    cmd->add_option("chips", options->chips,
                    "The chips, each TYPE or TYPE@ADDRESS; TYPE: " + loggableChipTypes())
        ->required()
        ->type_name("CHIP");
    cmd->add_option("--interval,-i", options->interval,
                    "A row every INTERVAL (10, 1.5, 30s, 5m, 2h, 1d); without it, one row")
        ->type_name("TIME");
    cmd->add_option("--count,-n", options->count, "Stop after N rows")->type_name("N");
    cmd->add_option("--duration,-d", options->duration, "Stop after TIME (e.g. 7d)")
        ->type_name("TIME");
    cmd->add_option("--format,-f", options->format,
                    "csv (the default) or jsonl (the default with --json)")
        ->type_name("csv|jsonl");
    cmd->add_option("--output,-o", options->output,
                    "Append the rows to FILE (created when missing) instead of standard output")
        ->type_name("FILE");
    cmd->add_option("--vref", options->vref,
                    "The columns of converters in volts, given their reference (VDD), e.g. 5.0; "
                    "within each converter's range")
        ->type_name("VOLTS");
    addRecoverAfterOption(*cmd, options->recoverAfter);
    cmd->footer(footerWith(
        "Each row: time (ISO 8601, UTC), elapsed_s (since the start), one column per chip, and\n"
        "'failed', which names each reading that failed and why (its cell is empty). A bridge\n"
        "that goes away is opened again at every row until it is back. The summary (rows and\n"
        "failed readings per column) goes to standard error. Ctrl-C ends the log."));
    cmd->callback([&action, options] { action = [options](Context& c) { run(c, *options); }; });
});

}  // namespace

}  // namespace kalo::tool

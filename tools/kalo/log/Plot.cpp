// `kalo plot LOG.csv -o FILE.svg`: the columns of a log drawn against time, as an SVG picture any
// browser shows, so that a night of temperatures is looked at rather than read.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/Tool.h"
#include "log/LogReader.h"
#include "log/SvgTimeChart.h"

namespace kalo::tool {

namespace {

// Filled in by the command line parser, then read by run().
struct Options {
    std::string log;
    std::string output;
    std::string title;
};

// Written beside the target and renamed over it: a picture is either whole or not there.
void writeFile(const std::string& path, const std::string& text) {
    // In the target's own directory, so that the rename stays within one file system; the process
    // id keeps two runs at once from sharing a temporary file.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
        out << text;
        // Pushes the buffered text out now, so that a full disk shows in the check below and not
        // unseen in the destructor.
        out.flush();
        if (!out) {
            // Saved first, because remove() may overwrite errno.
            const std::string why = std::strerror(errno);
            std::remove(temporary.c_str());
            throw ToolError("cannot write " + path + ": " + why);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        throw ToolError("cannot write " + path + ": " + why);
    }
}

// The log is read and the chart built before any output is touched, so a log that cannot be read
// leaves an earlier picture as it was.
void run(Context& context, const Options& options) {
    const LogTable table = readLogTable(options.log);
    const std::string title = options.title.empty()
                                  ? std::filesystem::path(options.log).filename().string()
                                  : options.title;
    writeFile(options.output, svgTimeChart(table, title));

    auto& out = context.out;
    out.text() << options.output << ": " << table.series.size() << " columns, "
               << table.times.size() << " rows\n";
    out.result()["output"] = options.output;
    out.result()["rows"] = table.times.size();
    json columns = json::array();
    for (const auto& s : table.series) columns.push_back(s.name);
    out.result()["columns"] = columns;
    // Left-out rows are a warning, not a failure: the picture is already written. The key is
    // present in the result only when there were such rows.
    if (table.skippedRows > 0) {
        std::cerr << "kalo plot: left out " << table.skippedRows
                  << " rows that do not parse (the first at line " << table.firstSkippedLine
                  << ")\n";
        out.result()["rows_skipped"] = table.skippedRows;
    }
}

RegisterCommand registration("plot", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("plot", "Draw a CSV log of `kalo log` against time, as SVG");
    cmd->add_option("log", options->log, "The log (CSV, as `kalo log` writes it)")
        ->required()
        ->type_name("LOG.csv");
    cmd->add_option("--output,-o", options->output, "The picture to write")
        ->required()
        ->type_name("FILE.svg");
    cmd->add_option("--title", options->title, "The heading (default: the log's file name)");
    cmd->footer(footerWith(
        "One panel per unit (degC, code, V, pins), each column a line of its own, broken where a\n"
        "reading failed or the log paused."));
    cmd->callback([&action, options] { action = [options](Context& c) { run(c, *options); }; });
});

}  // namespace

}  // namespace kalo::tool

// `kalo capture show|cut|merge`: a recording of the bus (--capture FILE.jsonl) looked at, trimmed
// to the part a replay needs, and joined with others; the format is kalo_recording's.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "app/Tool.h"
#include "kalo_i2ctext/Numbers.h"
#include "kalo_recording/Recording.h"

namespace kalo::tool {

namespace {

namespace rec = kalo::recording;

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    std::string from, to;           // seconds since the recording began
    long long first = 0, last = 0;  // transaction numbers, from 1; 0: no bound
    std::vector<std::string> addresses;
};

rec::Recording load(const std::string& path) {
    try {
        return rec::load(path);
    } catch (const rec::FormatError& e) {
        throw ToolError(e.what());
    }
}

// Written whole to a file beside the output and renamed over it, so that a recording cut into
// itself (-o the same file) or a full disk loses nothing.
void write(const rec::Recording& recording, const std::string& path, Output& out) {
    const std::string text = rec::text(recording);
    if (path.empty() || path == "-") {
        out.text() << text;
        return;
    }
    const std::string partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << text;
        file.flush();
        if (!file) {
            std::remove(partial.c_str());
            throw ToolError("cannot write " + partial);
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        throw ToolError("cannot write " + path);
    }
}

double seconds(const std::string& text, const char* option) {
    try {
        const double value = kalo::i2ctext::parseDecimal(text, option);
        if (value < 0) throw UsageError(std::string(option) + " " + text + ": seconds from 0 on");
        return value;
    } catch (const kalo::i2ctext::ParseError& e) {
        throw UsageError(e.what());
    }
}

void show(Context& context, const Options& options) {
    auto& out = context.out;
    json entries = json::array();
    for (const auto& path : options.inputs) {
        const rec::Recording recording = load(path);
        const auto at = rec::offsets(recording);
        if (options.inputs.size() > 1) out.text() << path << ":\n";
        out.text() << "format version " << recording.header.version;
        if (!recording.header.started.empty())
            out.text() << ", started " << recording.header.started;
        out.text() << ", " << recording.transactions.size() << " transactions\n";
        for (std::size_t i = 0; i < recording.transactions.size(); ++i) {
            const auto& t = recording.transactions[i];
            char stamp[48];
            std::snprintf(stamp, sizeof stamp, "%5zu %12.6f s  ", i + 1,
                          static_cast<double>(at[i]) / 1e6);
            out.text() << stamp << rec::describe(t) << (t.ack == "NACK" ? "  NACK" : "") << '\n';
            entries.push_back({{"file", path},
                               {"number", i + 1},
                               {"at_s", static_cast<double>(at[i]) / 1e6},
                               {"transaction", rec::describe(t)},
                               {"ack", t.ack}});
        }
    }
    out.result()["transactions"] = entries;
}

void cut(Context& context, const Options& options) {
    if (options.inputs.size() != 1) throw UsageError("cut takes one recording");
    rec::Recording recording = load(options.inputs.front());
    const auto at = rec::offsets(recording);
    std::optional<double> from, to;
    if (!options.from.empty()) from = seconds(options.from, "--from");
    if (!options.to.empty()) to = seconds(options.to, "--to");
    std::vector<std::uint8_t> addresses;
    for (const auto& a : options.addresses) {
        try {
            addresses.push_back(
                static_cast<std::uint8_t>(kalo::i2ctext::parseNumberIn(a, 0, 0x7F, "address")));
        } catch (const kalo::i2ctext::ParseError& e) {
            throw UsageError(e.what());
        }
    }
    rec::Recording kept;
    kept.header = recording.header;
    std::optional<std::int64_t> shift;
    for (std::size_t i = 0; i < recording.transactions.size(); ++i) {
        const auto number = static_cast<long long>(i + 1);
        const double second = static_cast<double>(at[i]) / 1e6;
        if (options.first > 0 && number < options.first) continue;
        if (options.last > 0 && number > options.last) continue;
        if (from && second < *from) continue;
        if (to && second > *to) continue;
        auto t = recording.transactions[i];
        if (!addresses.empty()) {
            const bool any = std::any_of(t.messages.begin(), t.messages.end(), [&](const auto& m) {
                return std::find(addresses.begin(), addresses.end(), m.address) != addresses.end();
            });
            if (!any) continue;
        }
        // The cut begins where its first transaction did.
        if (!shift) {
            shift = at[i];
            kept.header.started = t.time;
        }
        t.atMicros = at[i] - *shift;
        kept.transactions.push_back(std::move(t));
    }
    write(kept, options.output, context.out);
    std::cerr << "kalo capture cut: kept " << kept.transactions.size() << " of "
              << recording.transactions.size() << " transactions\n";
}

void merge(Context& context, const Options& options) {
    if (options.inputs.size() < 2) throw UsageError("merge takes two recordings or more");
    // By the time each transaction began, the recordings' own order kept where times are equal.
    struct Entry {
        std::int64_t epoch;
        std::size_t file, index;
        rec::Transaction transaction;
    };
    std::vector<Entry> entries;
    for (std::size_t f = 0; f < options.inputs.size(); ++f) {
        rec::Recording recording = load(options.inputs[f]);
        for (std::size_t i = 0; i < recording.transactions.size(); ++i) {
            auto& t = recording.transactions[i];
            entries.push_back({rec::epochMicros(t.time).value_or(0), f, i, std::move(t)});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& l, const Entry& r) { return l.epoch < r.epoch; });
    rec::Recording merged;
    if (!entries.empty()) merged.header.started = entries.front().transaction.time;
    for (auto& e : entries) {
        e.transaction.atMicros = e.epoch - entries.front().epoch;
        merged.transactions.push_back(std::move(e.transaction));
    }
    write(merged, options.output, context.out);
}

RegisterCommand registration(
    CommandGroup::Logging, 30, "capture", [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand(
            "capture",
            "Show, cut or merge recordings of the bus (--capture FILE.jsonl), as a replay "
            "(kalo-sim --replay) takes them");
        cmd->require_subcommand(1);
        auto options = std::make_shared<Options>();
        auto* showCmd = cmd->add_subcommand("show", "List a recording's transactions, numbered");
        showCmd->add_option("recording", options->inputs, "The recordings")
            ->required()
            ->type_name("FILE.jsonl");
        showCmd->callback(
            [&action, options] { action = [options](Context& c) { show(c, *options); }; });

        auto* cutCmd = cmd->add_subcommand(
            "cut", "Keep the transactions within the bounds given (all of them together)");
        cutCmd->add_option("recording", options->inputs, "The recording")
            ->required()
            ->type_name("FILE.jsonl");
        cutCmd
            ->add_option("--output,-o", options->output,
                         "Where to write it (default: standard output)")
            ->type_name("FILE.jsonl");
        cutCmd->add_option("--from", options->from, "From this many seconds after the start")
            ->type_name("S");
        cutCmd->add_option("--to", options->to, "To this many seconds after the start")
            ->type_name("S");
        cutCmd
            ->add_option("--first", options->first, "From transaction N on (as show numbers them)")
            ->type_name("N")
            ->check(CLI::PositiveNumber);
        cutCmd->add_option("--last", options->last, "Up to transaction N")
            ->type_name("N")
            ->check(CLI::PositiveNumber);
        cutCmd
            ->add_option("--address,-a", options->addresses,
                         "Only transactions with a message to ADDR (again for more)")
            ->type_name("ADDR");
        cutCmd->callback(
            [&action, options] { action = [options](Context& c) { cut(c, *options); }; });

        auto* mergeCmd = cmd->add_subcommand(
            "merge", "Join recordings into one, their transactions in the order of their times");
        mergeCmd->add_option("recordings", options->inputs, "The recordings")
            ->required()
            ->type_name("FILE.jsonl");
        mergeCmd
            ->add_option("--output,-o", options->output,
                         "Where to write it (default: standard output)")
            ->type_name("FILE.jsonl");
        mergeCmd->callback(
            [&action, options] { action = [options](Context& c) { merge(c, *options); }; });
    });

}  // namespace

}  // namespace kalo::tool

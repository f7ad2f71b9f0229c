// `kalo demo`: a tour of every chip on the bus, each step the `kalo` command that does it.
//
// On the simulated bridge every step runs. On a real port the tour only reads unless the user
// passes --allow-writes; then it first reads what each writing step will change and, at the end
// (also after a failed step, Ctrl-C or SIGTERM), puts it back with the commands that show how.

#include <CLI/CLI.hpp>
#include <iostream>

#include "app/Trace.h"
#include "chips/Chips.h"

#if KALO_HAVE_SIM
#include "kalo_sim/kalo_sim.h"
#endif

namespace kalo::tool {

namespace {

using Words = std::vector<std::string>;

/// What a writing step is about to change, read from the chips before it runs.
struct Change {
    bool changes = true;      // false: this time the step changes nothing (runs when read-only)
    std::vector<Words> undo;  // the commands that put back what it changes, in order
};

struct Step {
    const char* explanation;
    Words words;
    /// For a step that changes a chip: what it changes, as it would be put back, read on the
    /// bus. Null for a step that only reads.
    std::function<Change(kalo::I2cBus&)> change = nullptr;
    /// What it changes, for the line that says why it was left out.
    const char* whatItChanges = "";
};

// ---- What the writing steps change ----------------------------------------------------------

namespace chips = kalo::chips;

// A DS1631 that has converted nothing since power-up is started by `ds1631 read`; continuous
// conversions then go on until stopped. (One-shot mode converts once and stops by itself.)
Change ds1631Start(kalo::I2cBus& bus) {
    chips::Ds1631 chip(bus, benchAddress("ds1631"));
    if (!chips::Ds1631::isPowerUpValue(chip.temperatureRegister())) return {false, {}};
    if (chip.configuration().oneShot) return {true, {}};
    return {true, {{"ds1631", "stop"}}};
}

Change ds1631Threshold(kalo::I2cBus& bus) {
    chips::Ds1631 chip(bus, benchAddress("ds1631"));
    const std::uint16_t raw = chip.thRegister();
    const double celsius = chips::celsiusFromRegister(raw);
    // `ds1631 th` puts back what it can write itself, the register exactly as it was.
    try {
        if (chips::registerFromCelsius(celsius) == raw)
            return {true, {{"ds1631", "th", numberText(celsius)}}};
    } catch (const kalo::Error&) {
        // Beyond what the chip layer writes as a temperature.
    }
    const std::string write = hexByte(static_cast<std::uint8_t>(benchAddress("ds1631") << 1));
    const auto& th = registerNamed(chips::Ds1631::registers(), "th");
    return {true,
            {{"raw", "start", "send", write, "send", hexByte(th.command), "send",
              hexByte(static_cast<std::uint8_t>(raw >> 8)), "send",
              hexByte(static_cast<std::uint8_t>(raw & 0xFF)), "stop"}}};
}

Change ads1100Configuration(kalo::I2cBus& bus) {
    chips::Ads1100 chip(bus, benchAddress("ads1100"));
    // Without a start of a conversion (in single mode).
    auto configuration = chip.configuration();
    configuration.busy = false;
    return {true, {{"ads1100", "config", hexByte(configuration.toByte())}}};
}

Change mcp23016Directions(kalo::I2cBus& bus) {
    chips::Mcp23016 chip(bus, benchAddress("mcp23016"));
    return {true,
            {{"mcp23016", "set", "iodir0", hexByte(chip.readRegister(chips::Mcp23016::IODIR0))}}};
}

// Put back before the directions (the journal runs backwards): the pins that were outputs come
// back at their old levels.
Change mcp23016Latch(kalo::I2cBus& bus) {
    chips::Mcp23016 chip(bus, benchAddress("mcp23016"));
    return {true,
            {{"mcp23016", "set", "olat0", hexByte(chip.readRegister(chips::Mcp23016::OLAT0))}}};
}

// The latch cannot be read, only the pins: they are written back as they read before.
Change pcf8574aLatch(kalo::I2cBus& bus) {
    chips::Pcf8574a chip(bus, benchAddress("pcf8574a"));
    return {true, {{"pcf8574a", "write", hexByte(chip.port())}}};
}

Change eepromFirstBytes(kalo::I2cBus& bus) {
    chips::Eeprom24xx00 chip(bus, benchAddress("24xx00"));
    std::uint8_t first[2];
    chip.read(0x00, first);
    return {true, {{"eeprom", "write", "0x00", hexByte(first[0]), hexByte(first[1])}}};
}

std::vector<Step> tour() {
    std::vector<Step> steps;
    auto add = [&](const char* explanation, Words words) {
        steps.push_back({explanation, std::move(words)});
    };
    auto write = [&](const char* explanation, Words words,
                     std::function<Change(kalo::I2cBus&)> change, const char* whatItChanges) {
        steps.push_back({explanation, std::move(words), std::move(change), whatItChanges});
    };

    add("Which addresses acknowledge? Probed as i2cdetect probes them (a receive byte at "
        "0x30-0x37 and 0x50-0x5f, a quick write elsewhere), 0x08..0x77:",
        {"scan"});
    write("The DS1631 thermometer at 0x48 (it is started if it has converted nothing yet):",
          {"ds1631", "read"}, ds1631Start, "it starts the DS1631's conversions");
    add("Its thermostat thresholds and configuration:", {"ds1631", "status"});
    write("Raise TH to 30 degC (written to the chip's EEPROM):", {"ds1631", "th", "30"},
          ds1631Threshold, "it writes the DS1631's TH, kept in its EEPROM");
    add("The DS1775 thermometer at 0x49:", {"ds1775", "status"});
    add("The ADS1100 converter at 0x4A, as a voltage with a 5 V reference:",
        {"ads1100", "read", "--vref", "5"});
    write("Its gain up to 2:", {"ads1100", "gain", "2"}, ads1100Configuration,
          "it changes the ADS1100's gain");
    add("The MCP23016 expander at 0x20: every register", {"mcp23016", "dump"});
    write("Port 0 as outputs, then 0xA5 on it:", {"mcp23016", "set", "iodir0", "0x00"},
          mcp23016Directions, "it makes the MCP23016's port 0 outputs");
    write("", {"mcp23016", "set", "gp0", "0xA5"}, mcp23016Latch, "it drives the MCP23016's port 0");
    add("The PCF8574A expander at 0x38: its pins", {"pcf8574a", "read"});
    write("Latch 0xFE: P0 driven low, the others float high and read what drives them:",
          {"pcf8574a", "write", "0xFE"}, pcf8574aLatch, "it drives the PCF8574A's P0 low");
    add("The 24xx00 EEPROM at 0x50:", {"eeprom", "dump"});
    write("Write two bytes and read them back:", {"eeprom", "write", "0x00", "0x4B", "0x41"},
          eepromFirstBytes, "it writes the EEPROM's first two bytes");
    add("A bus transaction by hand: the DS1631's temperature register",
        {"raw", "start", "send", "0x90", "send", "0xAA", "restart", "send", "0x91", "recv-ack",
         "recv-nack", "stop"});
    return steps;
}

// With the simulated bridge, give the chips something to sense.
void setTheScene(Session& session) {
#if KALO_HAVE_SIM
    auto* bridge = session.simulatedBridge();
    if (bridge == nullptr) return;
    bridge->chip<kalo::sim::Ds1631Model>(0x48).setTemperature(23.5);
    bridge->chip<kalo::sim::Ds1775Model>(0x49).setTemperature(21.75);
    bridge->chip<kalo::sim::Ads1100Model>(0x4A).setInputVoltage(1.25);
    bridge->chip<kalo::sim::Pcf8574aModel>(0x38).setExternalLevels(0x7F);
    // Values of the tour's own, unlike the simulator's defaults, so that each chip shows
    // something; say so, as `kalo --sim` on its own starts elsewhere.
    std::cout << "The simulated chips sense: DS1631 23.5 degC, DS1775 21.75 degC (it reads 21.5:\n"
                 "it powers up converting at 9 bits, in 0.5 degC steps), ADS1100 1.25 V; a button\n"
                 "holds the PCF8574A's P7 low. These are the tour's values: `kalo --sim` and\n"
                 "kalo-sim start at 25 degC, 25 degC, 0 V and every pin high.\n";
#else
    (void)session;
#endif
}

std::string commandText(const Words& words) {
    std::string text = "kalo";
    for (const auto& w : words) text += ' ' + w;
    return text;
}

class Tour {
  public:
    Tour(Context& context, bool allowWrites)
        : context_(context),
          real_(!context.session.simulated()),
          allowWrites_(allowWrites || !real_) {}

    void run() {
        for (const auto& step : tour()) {
            if (interrupted()) break;
            if (*step.explanation) out_ << '\n' << step.explanation << '\n';
            out_ << "$ " << commandText(step.words) << '\n' << std::flush;
            if (prepare(step)) attempt(step.words, failures_);
            context_.trace.flush();
            out_ << std::flush;
        }
    }

    // Runs the journal backwards: the last change first.
    void restore() {
        if (journal_.empty()) return;
        out_ << "\nPutting back what the tour changed:\n";
        std::vector<Words> left;
        for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
            out_ << "$ " << commandText(*it) << '\n' << std::flush;
            int failed = 0;
            attempt(*it, failed);
            if (failed > 0) left.push_back(*it);
        }
        journal_.clear();
        if (left.empty()) {
            out_ << "Every chip holds what it held before the tour.\n";
            return;
        }
        out_ << "\nNot put back; run these by hand once the bridge answers:\n";
        for (auto words : left) {
            words.insert(words.begin(), {"--port", context_.options.port});
            out_ << "  " << commandText(words) << '\n';
        }
        restoreFailures_ = static_cast<int>(left.size());
    }

    int failures() const { return failures_; }
    int restoreFailures() const { return restoreFailures_; }
    int skipped() const { return skipped_; }

  private:
    // Whether the step runs; a writing step on a real port runs only when what it changes has
    // been read (and is then put in the journal).
    bool prepare(const Step& step) {
        if (!step.change || !real_) return true;
        Change change;
        try {
            change = step.change(context_.session.bridge());
        } catch (const kalo::Error& e) {
            ++failures_;
            out_ << "  skipped: what it would change could not be read\n";
            printError(e);
            return false;
        }
        if (!change.changes) return true;
        if (!allowWrites_) {
            ++skipped_;
            out_ << "  skipped: " << step.whatItChanges
                 << " (--allow-writes runs it, then puts back "
                 << "what it changed)\n";
            return false;
        }
        for (auto& words : change.undo) journal_.push_back(std::move(words));
        return true;
    }

    void attempt(const Words& words, int& failures) {
        try {
            runCommandLine(context_, words);
        } catch (const kalo::Error& e) {
            ++failures;
            printError(e);
        } catch (const std::exception& e) {
            ++failures;
            out_ << "  failed: " << e.what() << '\n';
        }
    }

    void printError(const kalo::Error& e) {
        bool first = true;
        for (const auto& line : errorLines(e, context_)) {
            out_ << (first ? "  failed: " : "          ") << line << '\n';
            first = false;
        }
    }

    Context& context_;
    std::ostream& out_ = std::cout;
    bool real_;
    bool allowWrites_;
    std::vector<Words> journal_;
    int failures_ = 0;
    int restoreFailures_ = 0;
    int skipped_ = 0;
};

void demo(Context& context, bool allowWrites) {
    if (context.options.json) throw UsageError("demo prints for people; it has no --json");
    context.session.bridge(/*simWhenNoPort=*/true);
    // Ctrl-C and SIGTERM end the tour after the step that runs, and what it changed is put back.
    installInterruptHandler();
    auto& out = std::cout;
    const bool real = !context.session.simulated();
    out << "kalo demo: a tour of the I2C bus behind a Vantor bridge ("
        << (real ? context.session.devicePath() : "simulated, in this process") << ")\n";
    if (real && !allowWrites)
        out << "On a real bridge the tour only reads: the steps that would change a chip are "
               "shown and skipped.\n";
    if (real && allowWrites)
        out << "The tour changes chips (--allow-writes) and puts back what it changed at the end, "
               "also after Ctrl-C.\n";
    setTheScene(context.session);

    Tour tour(context, allowWrites);
    tour.run();
    const bool stopped = interrupted();
    if (stopped) out << "\nInterrupted.\n";
    tour.restore();

#if defined(_WIN32)
    constexpr const char* kRealPort = "COM3";
#else
    constexpr const char* kRealPort = "/dev/ttyUSB0";
#endif
    if (!stopped)
        out << "\nThat was the tour. Every step works on a real bridge with --port " << kRealPort
            << " (see `kalo ports`), read-only unless --allow-writes; add --trace to see the "
               "bus, --json for scripts.\n";
    out << std::flush;
    if (tour.restoreFailures() > 0)
        throw ToolError(std::to_string(tour.restoreFailures()) +
                        " change(s) of the tour could not be put back (listed above)");
    if (stopped) throw ToolError("the tour was interrupted");
    if (tour.failures() > 0)
        throw ToolError(std::to_string(tour.failures()) + " step(s) of the tour failed");
}

RegisterCommand registration(CommandGroup::Tour, 10, "demo", [](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand(
        "demo",
        "A tour of every chip, each step shown as its kalo command (--sim unless --port); on a "
        "real port it only reads, unless --allow-writes");
    auto allowWrites = std::make_shared<bool>(false);
    cmd->add_flag("--allow-writes", *allowWrites,
                  "On a real port, also run the steps that change chips (thresholds, EEPROM "
                  "bytes, expander pins) and put back what they changed at the end");
    cmd->callback(
        [&action, allowWrites] { action = [allowWrites](Context& c) { demo(c, *allowWrites); }; });
});

}  // namespace

}  // namespace kalo::tool

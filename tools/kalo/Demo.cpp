// `kalo demo`: a tour of every chip on the bus, each step the `kalo` command that does it.

#include <CLI/CLI.hpp>
#include <iostream>

#include "Tool.h"
#include "Trace.h"

#if KALO_HAVE_SIM
#include "kalo_sim/kalo_sim.h"
#endif

namespace kalo::tool {

// Runs `kalo` commands inside this process from lists of words, and plays a fixed tour of them.
// For each step, demo checks that the command is built, prints it as a shell line, reopens the
// session and passes the words to runCommandLine. The parser and its action are new for each call,
// but the context is shared, so steps act on the same bus. A step that raises kalo::Error is
// counted and the tour goes on; the count becomes an error at the end.
void runCommandLine(Context& context, const std::vector<std::string>& words) {
    CLI::App app{"", "kalo"};
    app.require_subcommand(1);
    Action action;
    for (auto& registrar : commandRegistrars()) registrar(app, action);
    // CLI11 takes a vector of arguments last word first, so {"ds1631", "th", "30"} goes in as
    // {"30", "th", "ds1631"}.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    // Runs outside the try, so errors from the command itself reach the caller unchanged.
    if (action) action(context);
}

namespace {

// True when this build has the command (each chip's command comes with its driver).
bool built(const std::string& command) {
    // A throwaway parser that only collects the registered names; nothing is parsed, so no command
    // runs.
    CLI::App app;
    Action action;
    for (auto& registrar : commandRegistrars()) registrar(app, action);
    // The empty filter makes CLI11 return every registered subcommand; the overload without
    // arguments returns only those that were parsed.
    for (auto* sub : app.get_subcommands({})) {
        if (sub->get_name() == command) return true;
    }
    return false;
}

struct Step {
    const char* explanation;
    // The command line without the program name. It must not be empty, as demo looks up the first
    // word.
    std::vector<std::string> words;
};

// Order matters where steps build on each other: iodir0 is set to 0x00 before 0xA5 is written to
// gp0.
const Step kTour[] = {
    {"Which addresses acknowledge? START, the write address, STOP, for each of 0x08..0x77:",
     {"scan"}},
    {"The DS1631 thermometer at 0x48 (it is started if it has converted nothing yet):",
     {"ds1631", "read"}},
    {"Its thermostat thresholds and configuration:", {"ds1631", "status"}},
    {"Raise TH to 30 degC (written to the chip's EEPROM):", {"ds1631", "th", "30"}},
    {"The DS1775 thermometer at 0x49:", {"ds1775", "status"}},
    {"The ADS1100 converter at 0x4A, as a voltage with a 5 V reference:",
     {"ads1100", "read", "--vref", "5"}},
    {"Its gain up to 2:", {"ads1100", "gain", "2"}},
    {"The MCP23016 expander at 0x20: every register", {"mcp23016", "dump"}},
    {"Port 0 as outputs, then 0xA5 on it:", {"mcp23016", "set", "iodir0", "0x00"}},
    {"", {"mcp23016", "set", "gp0", "0xA5"}},
    {"The PCF8574A expander at 0x38: its pins", {"pcf8574a", "read"}},
    {"Latch 0xFE: P0 driven low, the others float high and read what drives them:",
     {"pcf8574a", "write", "0xFE"}},
    {"The 24xx00 EEPROM at 0x50:", {"eeprom", "dump"}},
    {"Write two bytes and read them back:", {"eeprom", "write", "0x00", "0x4B", "0x41"}},
    {"A bus transaction by hand: the DS1631's temperature register",
     {"raw", "start", "send", "0x90", "send", "0xAA", "restart", "send", "0x91", "recv-ack",
      "recv-nack", "stop"}},
};

// With the simulated bridge, give the chips something to sense.
void setTheScene(Session& session) {
#if KALO_HAVE_SIM
    auto* bridge = session.simulatedBridge();
    // There is no simulated bridge behind a real port, and real chips sense for themselves.
    if (bridge == nullptr) return;
    bridge->chip<kalo::sim::Ds1631Model>(0x48).setTemperature(23.5);
    bridge->chip<kalo::sim::Ds1775Model>(0x49).setTemperature(21.75);
    bridge->chip<kalo::sim::Ads1100Model>(0x4A).setInputVoltage(1.25);
    // 0x7F is 0111 1111: only bit 7, the pin P7, is pulled low.
    bridge->chip<kalo::sim::Pcf8574aModel>(0x38).setExternalLevels(0x7F);
    std::cout << "The simulated chips sense: DS1631 23.5 degC, DS1775 21.75 degC, ADS1100 "
                 "1.25 V; a button holds the PCF8574A's P7 low.\n";
#else
    (void)session;
#endif
}

void demo(Context& context) {
    // Refused before the session is opened, so a wrong option touches no port.
    if (context.options.json) throw UsageError("demo prints for people; it has no --json");
    context.session.open(/*simWhenNoPort=*/true);
    auto& out = std::cout;
    out << "kalo demo: a tour of the I2C bus behind a Vantor bridge ("
        << (context.session.simulated() ? "simulated, in this process"
                                        : context.session.devicePath())
        << ")\n";
    setTheScene(context.session);
    int failures = 0;
    for (const auto& step : kTour) {
        if (!built(step.words.front())) continue;
        if (*step.explanation) out << '\n' << step.explanation << '\n';
        out << "$ kalo";
        for (const auto& w : step.words) out << ' ' << w;
        // Flushed so that the command line is on screen before the command starts.
        out << '\n' << std::flush;
        try {
            // Releasing a clsVantor_v100 closes the port for every object, so no step may count on
            // the port its predecessor used. Inside the try, a kalo::Error from reopening counts
            // as this step's failure.
            context.session.reopen();
            runCommandLine(context, step.words);
        } catch (const kalo::Error& e) {
            ++failures;
            out << "  failed: error " << hexNumber(e.number()) << " from " << e.source() << ": "
                << e.description() << '\n';
        }
        // Outside the try, so a failed step's trace is also flushed before the next step prints
        // its heading.
        context.trace.flush();
        out << std::flush;
    }
    out << "\nThat was the tour. Every step works on a real bridge with --port /dev/ttyUSB0 (see "
           "`kalo ports`); add --trace to see the bus, --json for scripts.\n";
    // Thrown only after the closing text, so the whole tour is shown and the command still ends in
    // an error.
    if (failures > 0) throw ToolError(std::to_string(failures) + " step(s) of the tour failed");
}

RegisterCommand registration([](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand(
        "demo", "A tour of every chip, each step shown as its kalo command (--sim unless --port)");
    // Parsing only stores demo; runCommandLine calls it afterwards. The action is held by
    // reference, so it must outlive the parse.
    cmd->callback([&action] { action = demo; });
});

}  // namespace

}  // namespace kalo::tool

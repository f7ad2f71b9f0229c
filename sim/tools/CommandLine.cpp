#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "SensedValues.h"
#include "kalo_i2ctext/Numbers.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_simtext/BenchText.h"

namespace kalo::sim::program {
namespace {

constexpr const char* kVersion = "kalo-sim " KALO_SIM_VERSION;

constexpr const char* kDescription =
    "kalo-sim: a simulated Vantor bridge, with chips on its I2C bus, served on a pseudo-terminal.\n"
    "It prints the terminal's path; a serial client (the library, or a terminal program at 115200 "
    "8N1) drives the I2C bus through it. It serves until SIGINT or SIGTERM.";

// After the options: the commands of --commands, the chips and what they sense when not told, and
// the exit status.
std::string footer() {
    std::string bench;
    for (const PlacedChip& chip : defaultBench())
        bench += " " + std::string(chip.type) + "@" + SimulatedBridge::hex(chip.address);
    return std::string("Commands on standard input, with --commands:\n") + kControlCommands +
           "\n"
           "One command a line; each reply (and each --trace line) is written whole on standard "
           "output, a command that fails is answered on standard error.\n"
           "\n"
           "Default population:" +
           bench +
           " (the EEPROM answers at all of 0x50..0x57; a new one holds 0xff). A chip behind "
           "channel CHANNEL of a multiplexer is at MUX/CHANNEL/ADDR, the multiplexer itself given "
           "with --chip too: --chip tca9548a@0x70 --chip ds1631@0x70/1/0x48. It answers while its "
           "channel is selected; chips at one address on two selected channels answer together, "
           "as open-drain lines do.\n"
           "\n" +
           kalo::sim::text::quantityTable() +
           "Levels (bits) are what drives an expander's pins, pin 0 the lowest bit: 1 high, 0 "
           "pulled low. A time is ISO 8601, in UTC unless it gives an offset.\n"
           "\n"
           "Exit status: 0 once stopped by SIGINT or SIGTERM, 1 when the bridge cannot be served "
           "(a chip that cannot sit at its address, a multiplexer channel that is not there, a "
           "--link that cannot be made, a recording or register image that cannot be read) or "
           "when a --replay --strict went another way than the recording, 2 bad command line.\n"
           "\n"
           "Register images: --chip registers@ADDR:FILE[,words=be|le] starts the chip with what "
           "FILE holds: the grid i2cdump printed (an XX cell fails when read; a w-mode grid gives "
           "word registers) or a binary image (bytes, or with words= 16-bit registers in that "
           "byte order).";
}

// A value CLI11 read that is no good: reported as "--option: WHY".
[[noreturn]] void refuse(const std::string& why) {
    throw CLI::ValidationError(why);
}

double decimal(const std::string& text, const std::string& what) {
    try {
        return kalo::i2ctext::parseDecimal(text, what);
    } catch (const kalo::i2ctext::ParseError& e) {
        refuse(e.what());
    }
}

/// A number within [0, limit] in full.
double parseAmount(const std::string& text, double limit) {
    const double value = decimal(text, "value");
    if (value < 0.0 || value > limit)
        refuse("bad value \"" + text + "\" (a number from 0 to " +
               std::to_string(static_cast<long long>(limit)) + ")");
    return value;
}

double parseTimeScale(const std::string& text) {
    const double scale = decimal(text, "time scale");
    if (!(scale > 0.0)) refuse("bad time scale \"" + text + "\" (a number above 0)");
    return scale;
}

// The bench text's parsers (kalo_simtext), their refusals as CLI11's.
template <class Parse>
auto parsed(Parse parse) {
    try {
        return parse();
    } catch (const std::invalid_argument& e) {
        refuse(e.what());
    }
}

}  // namespace

int usageFailure(const std::string& message) {
    std::cerr << "kalo-sim: " << message << "\nTry 'kalo-sim --help'.\n";
    return kExitUsage;
}

std::variant<Options, int> parseCommandLine(int argc, char** argv) {
    Options options;
    CLI::App app{kDescription, "kalo-sim"};
    app.set_version_flag("--version", kVersion);
    app.footer(footer());
    // An option given again takes its last value; each value given is checked, as it is read (in
    // the functions of each()), so that a bad one is refused wherever it stands.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    const std::string chips = "The chips on the bus";
    const std::string chipHelp =
        "Put a chip on the bus (again for each chip); the chips given replace the default "
        "population. TYPE: one of " +
        knownChipTypes() +
        " (a registers chip has 256 byte registers and sits at any address; "
        "registers@ADDR:FILE[,words=be|le] starts it with an i2cdump text or a binary image); "
        "ADDR: its 7-bit address, as 0x4f or 79, or MUX/CHANNEL/ADDR for a chip behind channel "
        "0..7 of the multiplexer at MUX (0x70/1/0x76)";
    app.add_option("--chip", chipHelp)
        ->type_name("TYPE@ADDR")
        ->group(chips)
        ->each([&](const std::string& given) {
            // registers@ADDR:FILE: the chip, and the image it starts with (RegisterImage.h).
            const auto split = parsed([&] { return splitChipImage(given); });
            options.chips.push_back(
                parsed([&] { return kalo::sim::text::parseChipSpec(split.chip); }));
            if (const auto& image = split.image) {
                if (!dynamic_cast<RegisterChipModel*>(makeChip(options.chips.back().type).get()))
                    refuse("only a registers chip takes an image (registers@ADDR:FILE), not \"" +
                           given + "\"");
                options.images.push_back({options.chips.size() - 1, image->file, image->words});
            }
        });
    app.add_option("--replay",
                   "Replay the bus of a recording (the kalo tool's .jsonl capture) in place of the "
                   "chips: each address answers as the recorded chip did (see --strict)")
        ->type_name("FILE.jsonl")
        ->group(chips)
        ->each([&](const std::string& path) {
            if (path.empty()) refuse("needs a recording");
            options.replay = path;
        });
    app.add_flag("--strict", options.strict,
                 "With --replay: expect the recorded transactions in their order, answer each as "
                 "recorded, NACK the first that differs and all after it, report it on standard "
                 "error (\"transaction N: expected ..., got ...\") and exit 1 at the end")
        ->group(chips);
    app.add_flag("--per-address", options.perAddress,
                 "With --replay --strict: the order of each address's transactions alone")
        ->group(chips);
    app.add_option("--sense",
                   "What the chip at ADDR (as --chip has it) senses from outside the bus, a "
                   "QUANTITY of the table below (again for each value): --sense "
                   "0x70/1/0x76:temperature=30, --sense 0x68:time=2027-01-03T12:00:00")
        ->type_name("ADDR:QUANTITY=VALUE")
        ->group(chips)
        ->each([&](const std::string& setting) {
            options.sensed.push_back(
                {parsed([&] { return kalo::sim::text::parseSenseSpec(setting); }),
                 "--sense " + setting});
        });
    // The options of the first chips, each one quantity: --temperature ADDR=DEGC is
    // --sense ADDR:temperature=DEGC.
    struct Sensed {
        const char* quantity;
        const char* typeName;
        const char* help;
    };
    for (const Sensed& sensed : {
             Sensed{"temperature", "ADDR=DEGC",
                    "What the DS1631 or DS1775 at ADDR senses, -55..125 degC (again for each "
                    "chip; default 25)"},
             Sensed{"voltage", "ADDR=VOLTS",
                    "The input Vin+ - Vin- of the ADS1100 at ADDR, -10..10 V (default 0)"},
             Sensed{"pins", "ADDR=LEVELS",
                    "What drives the pins of the MCP23016 (16 bits, port 1 high) or PCF8574A (8 "
                    "bits) at ADDR: 1 high, 0 pulled low (default: nothing drives them, every pin "
                    "is high)"},
         }) {
        const std::string quantity = sensed.quantity;
        app.add_option("--" + quantity, sensed.help)
            ->type_name(sensed.typeName)
            ->group(chips)
            ->each([&options, quantity](const std::string& setting) {
                const auto eq = setting.find('=');
                if (eq == std::string::npos) refuse("takes ADDR=VALUE, not \"" + setting + "\"");
                const ChipAddress where = parsed(
                    [&] { return kalo::sim::text::parseChipAddress(setting.substr(0, eq)); });
                options.sensed.push_back(
                    {{where, quantity, setting.substr(eq + 1)}, "--" + quantity + " " + setting});
            });
    }
    app.add_option("--time-scale",
                   "Multiply the chips' conversion and write-cycle times by X, a finite number "
                   "above 0 (default 1)")
        ->type_name("X")
        ->group(chips)
        ->each([&](const std::string& text) { options.timeScale = parseTimeScale(text); });

    const std::string line = "The serial line";
    app.add_option("--link",
                   "Publish the terminal's path as a symbolic link at PATH, removed at the end "
                   "(anything at PATH but a symbolic link is left as it is, and kalo-sim exits)")
        ->type_name("PATH")
        ->group(line)
        ->each([&](const std::string& path) {
            if (path.empty()) refuse("needs a path");
            options.link = path;
        });
    app.add_flag("--pace", options.pace, "Pace the line at 115200 baud 8N1 (86.8 us a byte)")
        ->group(line);
    app.add_option("--rx-buffer",
                   "A receive buffer of BYTES, 0..1048576 (default 0: unbounded); bytes arriving "
                   "while it is full are lost, as in a UART's overrun")
        ->type_name("BYTES")
        ->group(line)
        ->each([&](const std::string& text) {
            long long bytes = 0;
            try {
                bytes = kalo::i2ctext::parseNumberIn(text, 0, 1 << 20, "bytes");
            } catch (const kalo::i2ctext::ParseError& e) {
                refuse(std::string(e.what()) + " (whole bytes, 0 to 1048576)");
            }
            options.rxBuffer = static_cast<std::size_t>(bytes);
        });
    app.add_option("--bus-time",
                   "Each command keeps the bridge busy US microseconds, 0..1000000, reading no "
                   "input meanwhile (default 0)")
        ->type_name("US")
        ->group(line)
        ->each([&](const std::string& text) {
            options.busTime = std::chrono::microseconds(std::llround(parseAmount(text, 1e6)));
        });
    app.add_option("--latency",
                   "Hold replies back MS milliseconds, 0..10000, as a USB adapter's latency timer "
                   "does (default 0; fractions allowed)")
        ->type_name("MS")
        ->group(line)
        ->each([&](const std::string& text) {
            options.latency =
                std::chrono::microseconds(std::llround(parseAmount(text, 10'000) * 1000.0));
        });

    const std::string serving = "While serving";
    app.add_flag("--trace", options.trace,
                 "Print each command and reply served, one a line, on standard output; the line "
                 "saying what is served goes to standard error even when that is no terminal")
        ->group(serving);
    app.add_flag("--commands", options.commands,
                 "Read commands on standard input while serving (listed below)")
        ->group(serving);

    try {
        app.parse(argc, argv);
        if ((options.strict || options.perAddress) && options.replay.empty())
            throw CLI::ValidationError("--strict and --per-address are for --replay");
        if (options.perAddress && !options.strict)
            throw CLI::ValidationError("--per-address is for --replay --strict");
        if (!options.replay.empty() && !options.chips.empty())
            throw CLI::ValidationError("--replay takes the whole bus: it excludes --chip");
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << kVersion << '\n';
        return 0;
    } catch (const CLI::ParseError& e) {
        // --help anywhere shows the help, whatever else the command line holds, as it does when
        // CLI11 meets it before an unknown option.
        if (app.get_help_ptr()->count() > 0) {
            std::cout << app.help();
            return 0;
        }
        return usageFailure(e.what());
    }
    return options;
}

}  // namespace kalo::sim::program

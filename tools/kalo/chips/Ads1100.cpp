// `kalo ads1100`: the ADS1100 16-bit analog-to-digital converter.

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/Watch.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

using kalo::chips::Ads1100;
using kalo::chips::Ads1100Configuration;

constexpr const char* kType = "ads1100";
constexpr const char* kName = "ADS1100";

// The converter's reference is its supply, which it takes from 2.7 to 5.5 V.
constexpr double kMinimumVdd = 2.7, kMaximumVdd = 5.5;

// What the command line sets for this chip's commands. The callbacks hold it through a shared_ptr,
// because they run after the registration function has returned.
struct Options {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    double vref = 0;  // VDD, the converter's reference; 0: not given
    bool convert = false;
    std::string value;
};

struct Chip : AddressedChip<Ads1100> {
    Chip(Context& context, const Options& options)
        : AddressedChip(context, options.address, kType, kName) {}
};

// Starts one conversion and waits until the chip reports it done, for at most a few sample
// periods at its rate.
void convertAndWait(Ads1100& chip, const Ads1100Configuration& configuration) {
    chip.startConversion();
    // Two and a half sample periods plus 20 ms, in whole milliseconds: at 8 samples per second
    // 2500 / 8 + 20 = 332 ms, at 128 it is 39 ms.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(2500 / configuration.samplesPerSecond + 20);
    while (std::chrono::steady_clock::now() < limit) {
        // Sleeping before each query leaves the bus free between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!chip.converting()) return;
    }
}

void read(Context& context, const Options& options) {
    Chip chip(context, options);
    const auto& reg = registerNamed(Ads1100::registers(), "configuration");
    readOrWatch(
        context, *options.watch,
        [&] {
            // The configuration is asked for again on each reading of a watch, so the time limit
            // follows the chip's current data rate.
            if (options.convert) convertAndWait(chip.driver, chip.driver.configuration());
            const auto reading = chip.driver.read();
            // The configuration byte comes from the same read as the code, so the gain used for
            // the voltage belongs to that code.
            const auto configuration = Ads1100Configuration::fromByte(reading.configuration);
            Reading r;
            r.value = reading.code;
            char text[96];
            // The code is signed. Narrowing it to 16 bits before widening keeps the hex at four
            // digits: -1 prints as 0xFFFF, not 0xFFFFFFFF.
            std::snprintf(text, sizeof text, "code %d (0x%04X)", reading.code,
                          static_cast<unsigned>(static_cast<std::uint16_t>(reading.code)));
            r.text = text;
            r.data["code"] = reading.code;
            r.data["configuration"] = fieldsJson(reg, reading.configuration);
            if (options.vref > 0) {
                const double volts =
                    kalo::chips::ads1100Volts(reading.code, configuration, options.vref);
                // The buffer can be used again because r.text already holds its own copy of the
                // first part.
                std::snprintf(text, sizeof text, "  = %.6f V (VDD %.4g V, gain %d, %d SPS)", volts,
                              options.vref, configuration.gain, configuration.samplesPerSecond);
                r.text += text;
                // With a reference given, a watch's trend, change, minimum and maximum are in
                // volts instead of codes.
                r.value = volts;
                r.data["volts"] = volts;
                r.data["vref"] = options.vref;
            }
            return r;
        },
        [&](const Reading& r) { context.out.text() << r.text << '\n'; });
}

// The commands for the configuration's fields, named for what they set.
constexpr FieldCommand kFieldCommands[] = {
    {"gain", "gain", "Read, or set, the gain"},
    {"rate", "data_rate", "Read, or set, the data rate (samples per second)"},
    {"mode", "single_conversion", "Read, or set, single or continuous conversion"},
};

RegisterCommand registration(CommandGroup::Chips, 30, "ads1100", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    const auto& type = chipType(kType);
    auto* cmd = app.add_subcommand(
        "ads1100", std::string(type.title) + " (default " + hexByte(benchAddress(kType)) + ")");
    addAddressOption(*cmd, options->address, type);
    // No subcommand is allowed too: a bare "kalo ads1100" reads the chip.
    cmd->require_subcommand(0, 1);
    cmd->callback([&action, options, cmd] {
        // CLI11 runs this callback for the parent even when a subcommand was given, so the test
        // keeps it from replacing that subcommand's action. The action is only stored here; it
        // runs after parsing, when a Context exists.
        if (cmd->get_subcommands().empty()) action = [options](Context& c) { read(c, *options); };
    });

    // --vref, --convert and the watch options belong to this subcommand, so the bare form reads
    // once and shows the code without a voltage.
    auto* readCmd = addAction(*cmd, action, "read",
                              "Read the output code (the default), and the voltage with --vref",
                              [options](Context& c) { read(c, *options); });
    readCmd
        ->add_option_function<std::string>(
            "--vref",
            [options](const std::string& text) {
                try {
                    // The lower limit of 2.7 keeps an accepted value apart from 0, which stands
                    // for no reference given.
                    options->vref = parseNumberIn(text, "--vref", kMinimumVdd, kMaximumVdd, "V");
                } catch (const UsageError& e) {
                    throw CLI::ValidationError(e.what());
                }
            },
            "The reference, the chip's supply VDD, in volts (2.7 to 5.5), e.g. 5.0")
        ->type_name("VOLTS");
    readCmd->add_flag("--convert", options->convert,
                      "Start a conversion and wait for it first (single mode)");
    addWatchOptions(*readCmd, options->watch);

    addConfigurationCommands<Ads1100>(*cmd, action, options, kType, kName, kFieldCommands);
    addAction(*cmd, action, "start", "Start a conversion (single mode)", [options](Context& c) {
        // The address text is parsed and the chip set up when the action runs, not at
        // registration. Unlike --convert, this command does not wait for the conversion to end.
        Chip chip(c, *options);
        chip.driver.startConversion();
        c.out.text() << "conversion started\n";
    });
});

}  // namespace

}  // namespace kalo::tool

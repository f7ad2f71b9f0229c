// `kalo ads1100`: the ADS1100 16-bit analog-to-digital converter, through the chip layer's one
// path: its supply (the reference its volts are computed for) is the type's setting, with the
// type's range, and a conversion is waited for as the chip layer waits for it.

#include <cstdio>
#include <optional>

#include "app/Watch.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

namespace chips = kalo::chips;

const chips::ChipType& type() {
    return chipType("ads1100");
}

// The converter's reference, which --vref gives.
const chips::Setting& supply() {
    return *chips::findSetting(type(), "supply");
}

struct Options {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    std::optional<double> vref;
    bool convert = false;
    std::string value;
};

void read(Context& context, const Options& options) {
    ChipOnBridge chip(context, options.address, type());
    const auto& reg = registerNamed(type().registers, "configuration");
    chips::ReadOptions readOptions{.conversion = options.convert ? chips::Conversion::First
                                                                 : chips::Conversion::AsNeeded};
    if (options.vref) readOptions.settings[std::string(supply().name)] = *options.vref;
    readOrWatch(
        context, *options.watch,
        [&] {
            const auto reading = chip.read(readOptions);
            const auto code = static_cast<int>(*reading.value("code"));
            const auto configuration =
                static_cast<std::uint8_t>(*reading.registerValue("configuration"));
            Reading r;
            r.value = code;
            char text[96];
            std::snprintf(text, sizeof text, "code %d (0x%04X)", code,
                          static_cast<unsigned>(static_cast<std::uint16_t>(code)));
            r.text = text;
            r.data["code"] = code;
            r.data["configuration"] = fieldsJson(reg, configuration);
            if (options.vref) {
                const double volts = *reading.value("volts");
                auto named = [&](const char* field) {
                    const auto& f = fieldNamed(reg, field);
                    return std::string(chips::fieldValueName(f, f.of(configuration)));
                };
                std::snprintf(text, sizeof text, "  = %.6f V (VDD %.4g V, gain %s, %s)", volts,
                              *options.vref, named("gain").c_str(), named("data_rate").c_str());
                r.text += text;
                r.value = volts;
                r.data["volts"] = volts;
                r.data["vref"] = *options.vref;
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
    const auto& t = type();
    auto* cmd = app.add_subcommand(
        "ads1100", std::string(t.title) + " (default " + hexByte(benchAddress(t.name)) + ")");
    addAddressOption(*cmd, options->address, t);
    cmd->require_subcommand(0, 1);
    cmd->callback([&action, options, cmd] {
        if (cmd->get_subcommands().empty()) action = [options](Context& c) { read(c, *options); };
    });

    auto* readCmd = addAction(*cmd, action, "read",
                              "Read the output code (the default), and the voltage with --vref",
                              [options](Context& c) { read(c, *options); });
    const auto& vdd = supply();
    readCmd
        ->add_option_function<std::string>(
            "--vref",
            [options, &vdd](const std::string& text) {
                try {
                    options->vref = parseNumberIn(text, "--vref", vdd.minimum, vdd.maximum,
                                                  std::string(vdd.unit.symbol));
                } catch (const UsageError& e) {
                    throw CLI::ValidationError(e.what());
                }
            },
            "The reference, the chip's supply VDD, in volts (" + numberText(vdd.minimum) + " to " +
                numberText(vdd.maximum) + "), e.g. 5.0")
        ->type_name("VOLTS");
    readCmd->add_flag("--convert", options->convert,
                      "Start a conversion and wait for it first (single mode)");
    addWatchOptions(*readCmd, options->watch);

    addConfigurationCommands(*cmd, action, options, t, kFieldCommands);
    addCommandActions(*cmd, action, options, t);
});

}  // namespace

}  // namespace kalo::tool

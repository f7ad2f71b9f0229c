// `kalo ds1775`: the DS1775 thermometer and thermostat, through the chip layer's one path.

#include "app/Watch.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

namespace chips = kalo::chips;

const chips::ChipType& type() {
    return chipType("ds1775");
}

// Filled during parsing and read when the action runs. Texts stay unparsed until then, so errors
// in them come from the action.
struct Options {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    // The new threshold or configuration value, whichever the chosen subcommand takes; empty for a
    // plain read.
    std::string value;
};

void read(Context& context, const Options& options) {
    ChipOnBridge chip(context, options.address, type());
    readOrWatch(
        context, *options.watch,
        [&] {
            const auto reading = chip.read({.values = {"temperature"}});
            const auto raw = static_cast<std::uint16_t>(*reading.registerValue("temperature"));
            Reading r;
            r.value = *reading.value("temperature");
            r.text = temperatureText(raw);
            r.data["temperature"] = temperatureJson(raw);
            return r;
        },
        [&](const Reading& r) { context.out.text() << "temperature " << r.text << '\n'; });
}

void status(Context& context, const Options& options) {
    ChipOnBridge chip(context, options.address, type());
    const auto reading = chip.read({.conversion = chips::Conversion::AsFound});
    auto raw = [&](const char* name) {
        return static_cast<std::uint16_t>(*reading.registerValue(name));
    };
    const auto t = raw("temperature"), os = raw("t_os"), hyst = raw("t_hyst");
    const auto c = static_cast<std::uint8_t>(*reading.registerValue("configuration"));
    auto& out = context.out;
    out.text() << "temperature " << temperatureText(t) << '\n'
               << "T_OS        " << temperatureText(os) << '\n'
               << "T_HYST      " << temperatureText(hyst) << '\n';
    const auto& reg = registerNamed(type().registers, "configuration");
    printFields(out, reg, c);
    out.result()["temperature"] = temperatureJson(t);
    out.result()["t_os"] = temperatureJson(os);
    out.result()["t_hyst"] = temperatureJson(hyst);
    out.result()["configuration"] = fieldsJson(reg, c);
}

// The commands for the limits, named for them.
constexpr LimitCommand kLimitCommands[] = {
    {"tos", "t_os", "Read, or set, the overtemperature threshold T_OS (e.g. 80, 176F)"},
    {"thyst", "t_hyst", "Read, or set, the hysteresis threshold T_HYST (e.g. 75)"},
};

// The commands for the configuration's fields, named for what they set.
constexpr FieldCommand kFieldCommands[] = {
    {"resolution", "resolution", "Read, or set, the resolution"},
    {"faults", "fault_tolerance", "Read, or set, how many faults in a row trip the output"},
    {"shutdown", "shutdown", "Read, or set, shutdown (on stops conversions)"},
    {"mode", "thermostat_mode", "Read, or set, the thermostat mode"},
    {"polarity", "polarity", "Read, or set, the thermostat output's active level"},
};

RegisterCommand registration(CommandGroup::Chips, 20, "ds1775", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    const auto& t = type();
    auto* cmd = app.add_subcommand(
        "ds1775", std::string(t.title) + " (default " + hexByte(benchAddress(t.name)) + ")");
    addAddressOption(*cmd, options->address, t);
    cmd->require_subcommand(0, 1);
    cmd->callback([&action, options, cmd] {
        if (cmd->get_subcommands().empty()) action = [options](Context& c) { read(c, *options); };
    });

    auto* readCmd = addAction(*cmd, action, "read", "Read the temperature (the default)",
                              [options](Context& c) { read(c, *options); });
    addWatchOptions(*readCmd, options->watch);
    addAction(*cmd, action, "status", "Temperature, T_OS, T_HYST and the configuration decoded",
              [options](Context& c) { status(c, *options); });
    addLimitCommands(*cmd, action, options, t, kLimitCommands);
    addConfigurationCommands(*cmd, action, options, t, kFieldCommands);
});

}  // namespace

}  // namespace kalo::tool

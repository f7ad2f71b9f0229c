// `kalo ds1775`: the DS1775 thermometer and thermostat.

#include "app/Watch.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

using kalo::chips::Ds1775;

// Passed to chipType() and benchAddress() as the key, so a change here must follow the chip
// layer's table.
constexpr const char* kType = "ds1775";
constexpr const char* kName = "DS1775";

// Filled during parsing and read when the action runs. Texts stay unparsed until then, so errors
// in them come from the action.
struct Options {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    // The new threshold or configuration value, whichever the chosen subcommand takes; empty for a
    // plain read.
    std::string value;
};

struct Chip : AddressedChip<Ds1775> {
    Chip(Context& context, const Options& options)
        : AddressedChip(context, options.address, kType, kName) {}
};

// Reports the temperature register as it stands, with no conversion started and no power-up check.
// The bridge is opened once, before readOrWatch, and the same driver serves each reading.
void read(Context& context, const Options& options) {
    Chip chip(context, options);
    readOrWatch(
        context, *options.watch,
        [&] {
            const std::uint16_t raw = chip.driver.temperatureRegister();
            Reading r;
            r.value = kalo::chips::celsiusFromRegister(raw);
            r.text = temperatureText(raw);
            r.data["temperature"] = temperatureJson(raw);
            return r;
        },
        [&](const Reading& r) { context.out.text() << "temperature " << r.text << '\n'; });
}

// Handles both thresholds, with the flag choosing the driver calls, the label and the JSON key
// together; these must stay in step. For `tos 176F` the text becomes 80 °C, is written through
// tOs(), and is then read back from tOsRegister().
void threshold(Context& context, const Options& options, bool overTemperature) {
    const char* name = overTemperature ? "T_OS" : "T_HYST";
    std::optional<double> celsius;
    // Comes before Chip, so that a bad temperature is reported without touching the bus.
    if (!options.value.empty()) celsius = parseTemperature(options.value, name);
    Chip chip(context, options);
    if (celsius) {
        if (overTemperature)
            chip.driver.tOs(*celsius);
        else
            chip.driver.tHyst(*celsius);
    }
    // Read from the chip even after a write, so the value shown is the one stored, in the
    // register's resolution.
    const std::uint16_t raw =
        overTemperature ? chip.driver.tOsRegister() : chip.driver.tHystRegister();
    context.out.text() << name << ' ' << temperatureText(raw) << '\n';
    context.out.result()[overTemperature ? "t_os" : "t_hyst"] = temperatureJson(raw);
}

// Collects all the registers first and prints afterwards, so an exception from the driver cannot
// cut the report in half. The JSON keys for the thresholds match those of threshold().
void status(Context& context, const Options& options) {
    Chip chip(context, options);
    const auto t = chip.driver.temperatureRegister();
    const auto os = chip.driver.tOsRegister();
    const auto hyst = chip.driver.tHystRegister();
    const auto c = chip.driver.configurationByte();
    auto& out = context.out;
    out.text() << "temperature " << temperatureText(t) << '\n'
               << "T_OS        " << temperatureText(os) << '\n'
               << "T_HYST      " << temperatureText(hyst) << '\n';
    const auto& reg = registerNamed(Ds1775::registers(), "configuration");
    printFields(out, reg, c);
    out.result()["temperature"] = temperatureJson(t);
    out.result()["t_os"] = temperatureJson(os);
    out.result()["t_hyst"] = temperatureJson(hyst);
    out.result()["configuration"] = fieldsJson(reg, c);
}

// The commands for the configuration's fields, named for what they set.
constexpr FieldCommand kFieldCommands[] = {
    {"resolution", "resolution", "Read, or set, the resolution"},
    {"faults", "fault_tolerance", "Read, or set, how many faults in a row trip the output"},
    {"shutdown", "shutdown", "Read, or set, shutdown (on stops conversions)"},
    {"mode", "thermostat_mode", "Read, or set, the thermostat mode"},
    {"polarity", "polarity", "Read, or set, the thermostat output's active level"},
};

// The lambda only builds the command tree; no chip is touched until the stored action is run with
// a Context.
RegisterCommand registration(CommandGroup::Chips, 20, "ds1775", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    const auto& type = chipType(kType);
    auto* cmd = app.add_subcommand(
        "ds1775", std::string(type.title) + " (default " + hexByte(benchAddress(kType)) + ")");
    addAddressOption(*cmd, options->address, type);
    cmd->require_subcommand(0, 1);
    // Falls back to read() when no subcommand was named. `action` is held by reference, so it has
    // to outlive the parse.
    cmd->callback([&action, options, cmd] {
        if (cmd->get_subcommands().empty()) action = [options](Context& c) { read(c, *options); };
    });

    auto* readCmd = addAction(*cmd, action, "read", "Read the temperature (the default)",
                              [options](Context& c) { read(c, *options); });
    addWatchOptions(*readCmd, options->watch);
    addAction(*cmd, action, "status", "Temperature, T_OS, T_HYST and the configuration decoded",
              [options](Context& c) { status(c, *options); });
    // Both passes bind the same `value`, which works because only one subcommand can be chosen;
    // `os` is copied into the lambda since it ends with the loop.
    for (bool os : {true, false}) {
        auto* sub =
            addAction(*cmd, action, os ? "tos" : "thyst",
                      os ? "Read, or set, the overtemperature threshold T_OS (e.g. 80, 176F)"
                         : "Read, or set, the hysteresis threshold T_HYST (e.g. 75)",
                      [options, os](Context& c) { threshold(c, *options, os); });
        sub->add_option("temperature", options->value,
                        "New threshold; Celsius unless it ends in F");
    }
    // Adds `config` and one command per table entry. Command and field names may differ: `faults`
    // changes the field fault_tolerance.
    addConfigurationCommands<Ds1775>(*cmd, action, options, kType, kName, kFieldCommands);
});

}  // namespace

}  // namespace kalo::tool

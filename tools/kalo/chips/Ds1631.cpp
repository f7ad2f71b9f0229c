// `kalo ds1631`: the DS1631 thermometer and thermostat.

#include "app/Watch.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

using kalo::chips::Ds1631;

// kType is the lookup key for chipType() and benchAddress(), so it has to match the chip layer's
// spelling; kName is the display name used in messages about the target.
constexpr const char* kType = "ds1631";
constexpr const char* kName = "DS1631";

// One object serves every subcommand. The parser fills it while reading the command line and the
// chosen action reads it afterwards; the lambdas hold it by shared_ptr, so it outlives the
// registration function that creates it.
struct Options {
    std::string address;
    // Created up front, so that a bare `kalo ds1631`, which never reaches the options of `read`,
    // still has defaults to dereference.
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    bool convert = false;
    // Shared by th, tl, config and the field commands, which cannot collide because at most one
    // subcommand is accepted. Empty means show the setting without changing it.
    std::string value;
};

// Constructing a Chip checks the address and then opens the bridge, so input that can be refused
// without the hardware is parsed before one is made.
struct Chip : AddressedChip<Ds1631> {
    Chip(Context& context, const Options& options)
        : AddressedChip(context, options.address, kType, kName) {}
};

void read(Context& context, const Options& options) {
    Chip chip(context, options);
    // The first lambda takes one reading and the second prints it. Both capture locals by
    // reference, so they must not be kept beyond this call.
    readOrWatch(
        context, *options.watch,
        [&] {
            // Kept apart from `raw`, which a conversion overwrites: the power-up register reported
            // below has to be the value seen before conversions were started.
            const std::uint16_t first = chip.driver.temperatureRegister();
            std::uint16_t raw = first;
            // A chip that has converted nothing since power-up holds a value no conversion
            // gives: what the user asks for is a temperature, so it is started and read again.
            const bool started = !options.convert && Ds1631::isPowerUpValue(first);
            // With --convert a measurement is made whatever the register held, and `started` stays
            // false, so the note about the power-up value appears only when the tool decided on
            // its own to start the chip.
            if (options.convert || started) {
                chip.driver.measure(true);
                raw = chip.driver.temperatureRegister();
            }
            Reading r;
            // The plain number in °C next to the formatted text: register 0x1910 gives 25.0625.
            r.value = kalo::chips::celsiusFromRegister(raw);
            r.text = temperatureText(raw);
            r.data["temperature"] = temperatureJson(raw);
            // Set on every reading, true or false, because the printing lambda reads it through a
            // const Reading, where a missing key is not created. The power-up register is added
            // only when this is true, and is read only then.
            r.data["started_conversions"] = started;
            if (started) r.data["power_up_register"] = temperatureJson(first)["register"];
            return r;
        },
        [&](const Reading& r) {
            context.out.text() << "temperature " << r.text << '\n';
            if (r.data["started_conversions"].get<bool>())
                context.out.text() << "  (the chip still held its power-up value, register "
                                   << r.data["power_up_register"].get<std::string>()
                                   << ": it had converted nothing, so conversions were started)\n";
        });
}

// Parses, writes if a value was given, then reads the register back. A malformed temperature is
// refused before the bridge is opened, and the output shows what the chip holds, not what was
// typed.
void threshold(Context& context, const Options& options, bool high) {
    const char* name = high ? "TH" : "TL";
    // Optional, since 0 °C is a valid threshold and could not double as "none given".
    std::optional<double> celsius;
    if (!options.value.empty()) celsius = parseTemperature(options.value, name);
    Chip chip(context, options);
    if (celsius) {
        if (high)
            chip.driver.th(*celsius);
        else
            chip.driver.tl(*celsius);
    }
    const std::uint16_t raw = high ? chip.driver.thRegister() : chip.driver.tlRegister();
    context.out.text() << name << ' ' << temperatureText(raw) << '\n';
    context.out.result()[high ? "th" : "tl"] = temperatureJson(raw);
}

// Unlike read(), this never starts a conversion, so it can show the power-up value and has to say
// so. All four registers are read before the first line is printed: a read that throws leaves no
// partial report.
void status(Context& context, const Options& options) {
    Chip chip(context, options);
    const auto t = chip.driver.temperatureRegister();
    const auto th = chip.driver.thRegister();
    const auto tl = chip.driver.tlRegister();
    const auto c = chip.driver.configurationByte();
    auto& out = context.out;
    out.text() << "temperature " << temperatureText(t) << '\n';
    if (Ds1631::isPowerUpValue(t))
        out.text() << "            the power-up value: conversions never started "
                      "(`kalo ds1631 start`, or `kalo ds1631 read`, starts them)\n";
    out.text() << "TH          " << temperatureText(th) << '\n'
               << "TL          " << temperatureText(tl) << '\n';
    const auto& reg = registerNamed(Ds1631::registers(), "configuration");
    printFields(out, reg, c);
    out.result()["temperature"] = temperatureJson(t);
    out.result()["power_up_value"] = Ds1631::isPowerUpValue(t);
    out.result()["th"] = temperatureJson(th);
    out.result()["tl"] = temperatureJson(tl);
    out.result()["configuration"] = fieldsJson(reg, c);
}

// The commands for the configuration's fields, named for what they set.
constexpr FieldCommand kFieldCommands[] = {
    {"resolution", "resolution", "Read, or set, the resolution"},
    {"mode", "one_shot", "Read, or set, continuous or one-shot conversion"},
    {"polarity", "polarity", "Read, or set, the thermostat output's active level"},
};

RegisterCommand registration(CommandGroup::Chips, 10, "ds1631", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    const auto& type = chipType(kType);
    auto* cmd = app.add_subcommand(
        "ds1631", std::string(type.title) + " (default " + hexByte(benchAddress(kType)) + ")");
    addAddressOption(*cmd, options->address, type);
    // Zero subcommands is allowed so that the bare command can read the temperature.
    cmd->require_subcommand(0, 1);
    // This callback belongs to the parent command and runs for its subcommands too; without the
    // empty() test it could replace the action they chose with a plain read.
    cmd->callback([&action, options, cmd] {
        if (cmd->get_subcommands().empty()) action = [options](Context& c) { read(c, *options); };
    });

    auto* readCmd = addAction(*cmd, action, "read",
                              "Read the temperature (the default); a chip that has converted "
                              "nothing since power-up is started first",
                              [options](Context& c) { read(c, *options); });
    readCmd->add_flag("--convert", options->convert,
                      "Start a conversion and wait for it before reading");
    addWatchOptions(*readCmd, options->watch);

    addAction(*cmd, action, "status", "Temperature, TH, TL and the configuration decoded",
              [options](Context& c) { status(c, *options); });
    addAction(*cmd, action, "start", "Start temperature conversions", [options](Context& c) {
        Chip chip(c, *options);
        chip.driver.start();
        c.out.text() << "conversions started\n";
    });
    addAction(*cmd, action, "stop", "Stop continuous conversions", [options](Context& c) {
        Chip chip(c, *options);
        chip.driver.stop();
        c.out.text() << "conversions stopped\n";
    });
    addAction(*cmd, action, "reset", "Software power-on reset", [options](Context& c) {
        Chip chip(c, *options);
        chip.driver.softwareReset();
        c.out.text() << "reset\n";
    });
    // `high` is captured by value, as the loop variable is gone by the time the action runs.
    for (bool high : {true, false}) {
        auto* sub = addAction(*cmd, action, high ? "th" : "tl",
                              high ? "Read, or set, the upper threshold TH (e.g. 28, 28C, 82.4F)"
                                   : "Read, or set, the lower threshold TL (e.g. 20, 68F)",
                              [options, high](Context& c) { threshold(c, *options, high); });
        // Not marked required: leaving it out keeps `value` empty, and threshold() then only
        // reads.
        sub->add_option("temperature", options->value,
                        "New threshold; Celsius unless it ends in F");
    }
    addConfigurationCommands<Ds1631>(*cmd, action, options, kType, kName, kFieldCommands);
});

}  // namespace

}  // namespace kalo::tool

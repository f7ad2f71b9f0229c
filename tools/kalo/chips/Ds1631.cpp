// `kalo ds1631`: the DS1631 thermometer and thermostat, through the chip layer's one path.

#include "app/Watch.h"
#include "chips/Chips.h"

namespace kalo::tool {

namespace {

namespace chips = kalo::chips;

const chips::ChipType& type() {
    return chipType("ds1631");
}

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

void read(Context& context, const Options& options) {
    ChipOnBridge chip(context, options.address, type());
    std::string note;
    readOrWatch(
        context, *options.watch,
        [&] {
            // A chip that has converted nothing since power-up is started and read again by the
            // chip layer, which says so: what the user asks for is a temperature.
            const auto reading =
                chip.read({.conversion = options.convert ? chips::Conversion::First
                                                         : chips::Conversion::AsNeeded,
                           .values = {"temperature"}});
            const auto raw = static_cast<std::uint16_t>(*reading.registerValue("temperature"));
            Reading r;
            r.value = *reading.value("temperature");
            r.text = temperatureText(raw);
            r.data["temperature"] = temperatureJson(raw);
            r.data["started_conversions"] = reading.started;
            if (reading.started)
                r.data["power_up_register"] = temperatureJson(
                    static_cast<std::uint16_t>(reading.found.at(0).raw))["register"];
            note = reading.note;
            return r;
        },
        [&](const Reading& r) {
            context.out.text() << "temperature " << r.text << '\n';
            if (r.data["started_conversions"].get<bool>())
                context.out.text() << "  (" << note << ")\n";
        });
}

void status(Context& context, const Options& options) {
    ChipOnBridge chip(context, options.address, type());
    const auto reading = chip.read({.conversion = chips::Conversion::AsFound});
    auto raw = [&](const char* name) {
        return static_cast<std::uint16_t>(*reading.registerValue(name));
    };
    const auto t = raw("temperature"), th = raw("th"), tl = raw("tl");
    const auto c = static_cast<std::uint8_t>(*reading.registerValue("configuration"));
    const bool powerUp = !reading.found.empty();
    auto& out = context.out;
    out.text() << "temperature " << temperatureText(t) << '\n';
    if (powerUp)
        out.text() << "            the power-up value: conversions never started "
                      "(`kalo ds1631 start`, or `kalo ds1631 read`, starts them)\n";
    out.text() << "TH          " << temperatureText(th) << '\n'
               << "TL          " << temperatureText(tl) << '\n';
    const auto& reg = registerNamed(type().registers, "configuration");
    printFields(out, reg, c);
    out.result()["temperature"] = temperatureJson(t);
    out.result()["power_up_value"] = powerUp;
    out.result()["th"] = temperatureJson(th);
    out.result()["tl"] = temperatureJson(tl);
    out.result()["configuration"] = fieldsJson(reg, c);
}

// The commands for the limits, named for them.
constexpr LimitCommand kLimitCommands[] = {
    {"th", "th", "Read, or set, the upper threshold TH (e.g. 28, 28C, 82.4F)"},
    {"tl", "tl", "Read, or set, the lower threshold TL (e.g. 20, 68F)"},
};

// The commands for the configuration's fields, named for what they set.
constexpr FieldCommand kFieldCommands[] = {
    {"resolution", "resolution", "Read, or set, the resolution"},
    {"mode", "one_shot", "Read, or set, continuous or one-shot conversion"},
    {"polarity", "polarity", "Read, or set, the thermostat output's active level"},
};

RegisterCommand registration(CommandGroup::Chips, 10, "ds1631", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    const auto& t = type();
    auto* cmd = app.add_subcommand(
        "ds1631", std::string(t.title) + " (default " + hexByte(benchAddress(t.name)) + ")");
    addAddressOption(*cmd, options->address, t);
    cmd->require_subcommand(0, 1);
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
    addCommandActions(*cmd, action, options, t);
    addLimitCommands(*cmd, action, options, t, kLimitCommands);
    addConfigurationCommands(*cmd, action, options, t, kFieldCommands);
});

}  // namespace

}  // namespace kalo::tool

// `kalo ds1631`: the DS1631 thermometer and thermostat.

#if __has_include("kalo/clsDS1631_v100.h")

#include <chrono>
#include <thread>

#include "app/Watch.h"
#include "chips/Chips.h"
#include "kalo/clsDS1631_v100.h"

namespace kalo::tool {

namespace {

// Configuration bits.
constexpr int kDone = 7, kTHF = 6, kTLF = 5, kNVB = 4, kPOL = 1, kOneShot = 0;

struct Options {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    bool convert = false;
    std::string value;
};

struct Chip : AddressedChip<kalo::clsDS1631_v100, 0x48, 0x4F> {
    Chip(Context& context, const Options& options)
        : AddressedChip(context, options.address, "DS1631") {}
};

json configurationJson(std::uint8_t c) {
    return {{"value", hexByte(c)},
            {"done", bitOf(c, kDone)},
            {"thf", bitOf(c, kTHF)},
            {"tlf", bitOf(c, kTLF)},
            {"nvb", bitOf(c, kNVB)},
            {"resolution_bits", 9 + ((c >> 2) & 3)},
            {"polarity", bitOf(c, kPOL) ? "active-high" : "active-low"},
            {"mode", bitOf(c, kOneShot) ? "one-shot" : "continuous"}};
}

void printConfiguration(Output& out, std::uint8_t c) {
    out.text() << "configuration " << hexByte(c) << " " << bitsText(c) << '\n'
               << "  DONE  " << bitOf(c, kDone)
               << (bitOf(c, kDone) ? "  conversion complete" : "  converting") << '\n'
               << "  THF   " << bitOf(c, kTHF) << "  temperature reached TH\n"
               << "  TLF   " << bitOf(c, kTLF) << "  temperature reached TL\n"
               << "  NVB   " << bitOf(c, kNVB) << (bitOf(c, kNVB) ? "  EEPROM busy" : "") << '\n'
               << "  R1R0  " << ((c >> 2) & 3) << "  " << 9 + ((c >> 2) & 3) << "-bit resolution\n"
               << "  POL   " << bitOf(c, kPOL) << "  thermostat output active "
               << (bitOf(c, kPOL) ? "high" : "low") << '\n'
               << "  1SHOT " << bitOf(c, kOneShot) << "  "
               << (bitOf(c, kOneShot) ? "one conversion per start" : "continuous conversions")
               << '\n';
}

// Starts a conversion and waits for it: until DONE reads 1, or for the conversion time of the
// resolution with some margin (in continuous mode a chip may not report DONE).
void convertAndWait(kalo::clsDS1631_v100& chip) {
    std::uint8_t c = chip.Register_Configuration();
    const double ms[] = {93.75, 187.5, 375, 750};
    auto limit = std::chrono::steady_clock::now() +
                 std::chrono::microseconds(static_cast<long>(ms[(c >> 2) & 3] * 1250));
    chip.TemperatureConversion_Start();
    while (std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (bitOf(chip.Register_Configuration(), kDone)) return;
    }
}

void read(Context& context, const Options& options) {
    Chip chip(context, options);
    readOrWatch(
        context, *options.watch,
        [&] {
            if (options.convert) convertAndWait(chip.driver);
            auto t = chip.driver.Register_Temperature_Read();
            bool started = false;
            if (!options.convert && isPowerUpTemperature(t)) {
                // Nothing has been converted since power-up: what the user asks for is a
                // temperature, so start the chip and read what it converts.
                convertAndWait(chip.driver);
                t = chip.driver.Register_Temperature_Read();
                started = true;
            }
            Reading r;
            r.value = t.dblTemperature_degC;
            r.text = temperatureText(t);
            r.data["temperature"] = temperatureJson(t);
            r.data["started_conversions"] = started;
            return r;
        },
        [&](const Reading& r) {
            context.out.text() << "temperature " << r.text << '\n';
            if (r.data["started_conversions"].get<bool>())
                context.out.text() << "  (the chip still held its power-up value -60 °C, register "
                                      "0xC400: it had converted nothing, so conversions were "
                                      "started)\n";
        });
}

void threshold(Context& context, const Options& options, bool high) {
    const char* name = high ? "TH" : "TL";
    std::optional<TemperatureInput> value;
    if (!options.value.empty()) value = parseTemperature(options.value, name);
    Chip chip(context, options);
    if (value) {
        auto t = *value;
        if (high)
            chip.driver.Register_TH_Write(t.value, t.celsius);
        else
            chip.driver.Register_TL_Write(t.value, t.celsius);
    }
    auto t = high ? chip.driver.Register_TH_Read() : chip.driver.Register_TL_Read();
    context.out.text() << name << ' ' << temperatureText(t) << '\n';
    context.out.result()[high ? "th" : "tl"] = temperatureJson(t);
}

void status(Context& context, const Options& options) {
    Chip chip(context, options);
    auto t = chip.driver.Register_Temperature_Read();
    auto th = chip.driver.Register_TH_Read();
    auto tl = chip.driver.Register_TL_Read();
    auto c = chip.driver.Register_Configuration();
    auto& out = context.out;
    out.text() << "temperature " << temperatureText(t) << '\n';
    if (isPowerUpTemperature(t))
        out.text() << "            the power-up value: conversions never started "
                      "(`kalo ds1631 start`, or `kalo ds1631 read`, starts them)\n";
    out.text() << "TH          " << temperatureText(th) << '\n'
               << "TL          " << temperatureText(tl) << '\n';
    printConfiguration(out, c);
    out.result()["temperature"] = temperatureJson(t);
    out.result()["power_up_value"] = isPowerUpTemperature(t);
    out.result()["th"] = temperatureJson(th);
    out.result()["tl"] = temperatureJson(tl);
    out.result()["configuration"] = configurationJson(c);
}

// Reads the configuration, changes it with `change` when a value was given, and shows it.
void configurationField(
    Context& context, const Options& options,
    const std::function<std::uint8_t(std::uint8_t, const std::string&)>& change) {
    // A value that cannot be used is refused before the port is opened.
    if (!options.value.empty()) change(0, options.value);
    Chip chip(context, options);
    auto c = chip.driver.Register_Configuration();
    if (!options.value.empty()) {
        // The value is checked before anything is written.
        auto updated = change(c, options.value);
        chip.driver.Register_Configuration(updated);
        c = chip.driver.Register_Configuration();
    }
    printConfiguration(context.out, c);
    context.out.result()["configuration"] = configurationJson(c);
}

RegisterCommand registration(CommandGroup::Chips, 10, "ds1631", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("ds1631", "DS1631 thermometer and thermostat (default 0x48)");
    addAddressOption(*cmd, options->address, 0x48, 0x48, 0x4F);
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
    addAction(*cmd, action, "start", "Start temperature conversions (command 0x51)",
              [options](Context& c) {
                  Chip chip(c, *options);
                  chip.driver.TemperatureConversion_Start();
                  c.out.text() << "conversions started\n";
              });
    addAction(*cmd, action, "stop", "Stop continuous conversions (command 0x22)",
              [options](Context& c) {
                  Chip chip(c, *options);
                  chip.driver.TemperatureConversion_Stop();
                  c.out.text() << "conversions stopped\n";
              });
    addAction(*cmd, action, "reset", "Software power-on reset (command 0x54)",
              [options](Context& c) {
                  Chip chip(c, *options);
                  chip.driver.SoftwarePowerOnReset();
                  c.out.text() << "reset\n";
              });
    for (bool high : {true, false}) {
        auto* sub = addAction(*cmd, action, high ? "th" : "tl",
                              high ? "Read, or set, the upper threshold TH (e.g. 28, 28C, 82.4F)"
                                   : "Read, or set, the lower threshold TL (e.g. 20, 68F)",
                              [options, high](Context& c) { threshold(c, *options, high); });
        sub->add_option("temperature", options->value,
                        "New threshold; Celsius unless it ends in F");
    }
    auto* config = addAction(
        *cmd, action, "config", "Read, or write, the configuration byte", [options](Context& c) {
            configurationField(c, *options, [](std::uint8_t, const std::string& v) {
                return parseByte(v, "configuration");
            });
        });
    config->add_option("value", options->value, "New configuration byte");
    auto* resolution =
        addAction(*cmd, action, "resolution", "Read, or set, the resolution (9..12 bits)",
                  [options](Context& c) {
                      configurationField(c, *options, [](std::uint8_t v, const std::string& text) {
                          int field = parseResolution(text);
                          return static_cast<std::uint8_t>((v & ~0x0C) | (field << 2));
                      });
                  });
    resolution->add_option("bits", options->value, "9, 10, 11 or 12");
    auto* mode =
        addAction(*cmd, action, "mode", "Read, or set, continuous or one-shot conversion",
                  [options](Context& c) {
                      configurationField(c, *options, [](std::uint8_t v, const std::string& m) {
                          if (m == "continuous") return withBit(v, kOneShot, false);
                          if (m == "one-shot") return withBit(v, kOneShot, true);
                          throw UsageError("mode: continuous or one-shot");
                      });
                  });
    mode->add_option("mode", options->value, "continuous or one-shot");
    auto* polarity =
        addAction(*cmd, action, "polarity", "Read, or set, the thermostat output's active level",
                  [options](Context& c) {
                      configurationField(c, *options, [](std::uint8_t v, const std::string& p) {
                          if (p == "high") return withBit(v, kPOL, true);
                          if (p == "low") return withBit(v, kPOL, false);
                          throw UsageError("polarity: high or low");
                      });
                  });
    polarity->add_option("level", options->value, "high or low");
});

}  // namespace

}  // namespace kalo::tool

#endif

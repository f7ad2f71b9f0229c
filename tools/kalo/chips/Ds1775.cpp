// `kalo ds1775`: the DS1775 thermometer and thermostat.

#if __has_include("kalo/clsDS1775_v100.h")

#include "app/Watch.h"
#include "chips/Chips.h"
#include "kalo/clsDS1775_v100.h"

namespace kalo::tool {

namespace {

// Configuration bits.
constexpr int kPOL = 2, kTM = 1, kSD = 0;

struct Options {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    std::string value;
};

struct Chip : AddressedChip<kalo::clsDS1775_v100, 0x48, 0x4F> {
    Chip(Context& context, const Options& options)
        : AddressedChip(context, options.address, "DS1775") {}
};

int faultCount(std::uint8_t c) {
    const int counts[] = {1, 2, 4, 6};
    return counts[(c >> 3) & 3];
}

json configurationJson(std::uint8_t c) {
    return {{"value", hexByte(c)},
            {"resolution_bits", 9 + ((c >> 5) & 3)},
            {"fault_tolerance", faultCount(c)},
            {"polarity", bitOf(c, kPOL) ? "active-high" : "active-low"},
            {"thermostat_mode", bitOf(c, kTM) ? "interrupt" : "comparator"},
            {"shutdown", bitOf(c, kSD) == 1}};
}

void printConfiguration(Output& out, std::uint8_t c) {
    out.text() << "configuration " << hexByte(c) << " " << bitsText(c) << '\n'
               << "  R1R0  " << ((c >> 5) & 3) << "  " << 9 + ((c >> 5) & 3) << "-bit resolution\n"
               << "  F1F0  " << ((c >> 3) & 3) << "  " << faultCount(c)
               << " consecutive fault(s) trip the output\n"
               << "  POL   " << bitOf(c, kPOL) << "  thermostat output active "
               << (bitOf(c, kPOL) ? "high" : "low") << '\n'
               << "  TM    " << bitOf(c, kTM) << "  "
               << (bitOf(c, kTM) ? "interrupt mode" : "comparator mode") << '\n'
               << "  SD    " << bitOf(c, kSD) << "  "
               << (bitOf(c, kSD) ? "shut down" : "converting") << '\n';
}

void read(Context& context, const Options& options) {
    Chip chip(context, options);
    readOrWatch(
        context, *options.watch,
        [&] {
            auto t = chip.driver.Register_Temperature_Read();
            Reading r;
            r.value = t.dblTemperature_degC;
            r.text = temperatureText(t);
            r.data["temperature"] = temperatureJson(t);
            return r;
        },
        [&](const Reading& r) { context.out.text() << "temperature " << r.text << '\n'; });
}

void threshold(Context& context, const Options& options, bool overTemperature) {
    const char* name = overTemperature ? "T_OS" : "T_HYST";
    std::optional<TemperatureInput> value;
    if (!options.value.empty()) value = parseTemperature(options.value, name);
    Chip chip(context, options);
    if (value) {
        auto t = *value;
        if (overTemperature)
            chip.driver.Register_T_OS_Write(t.value, t.celsius);
        else
            chip.driver.Register_T_HYST_Write(t.value, t.celsius);
    }
    auto t =
        overTemperature ? chip.driver.Register_T_OS_Read() : chip.driver.Register_T_HYST_Read();
    context.out.text() << name << ' ' << temperatureText(t) << '\n';
    context.out.result()[overTemperature ? "t_os" : "t_hyst"] = temperatureJson(t);
}

void status(Context& context, const Options& options) {
    Chip chip(context, options);
    auto t = chip.driver.Register_Temperature_Read();
    auto os = chip.driver.Register_T_OS_Read();
    auto hyst = chip.driver.Register_T_HYST_Read();
    auto c = chip.driver.Register_Configuration();
    auto& out = context.out;
    out.text() << "temperature " << temperatureText(t) << '\n'
               << "T_OS        " << temperatureText(os) << '\n'
               << "T_HYST      " << temperatureText(hyst) << '\n';
    printConfiguration(out, c);
    out.result()["temperature"] = temperatureJson(t);
    out.result()["t_os"] = temperatureJson(os);
    out.result()["t_hyst"] = temperatureJson(hyst);
    out.result()["configuration"] = configurationJson(c);
}

// Runs the driver's own operation for a field when a value was given, then shows the
// configuration.
void field(Context& context, const Options& options,
           const std::function<void(kalo::clsDS1775_v100&, const std::string&)>& set) {
    Chip chip(context, options);
    if (!options.value.empty()) set(chip.driver, options.value);
    auto c = chip.driver.Register_Configuration();
    printConfiguration(context.out, c);
    context.out.result()["configuration"] = configurationJson(c);
}

RegisterCommand registration(CommandGroup::Chips, 20, "ds1775", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("ds1775", "DS1775 thermometer and thermostat (default 0x49)");
    addAddressOption(*cmd, options->address, 0x49, 0x48, 0x4F);
    cmd->require_subcommand(0, 1);
    cmd->callback([&action, options, cmd] {
        if (cmd->get_subcommands().empty()) action = [options](Context& c) { read(c, *options); };
    });

    auto* readCmd = addAction(*cmd, action, "read", "Read the temperature (the default)",
                              [options](Context& c) { read(c, *options); });
    addWatchOptions(*readCmd, options->watch);
    addAction(*cmd, action, "status", "Temperature, T_OS, T_HYST and the configuration decoded",
              [options](Context& c) { status(c, *options); });
    for (bool os : {true, false}) {
        auto* sub =
            addAction(*cmd, action, os ? "tos" : "thyst",
                      os ? "Read, or set, the overtemperature threshold T_OS (e.g. 80, 176F)"
                         : "Read, or set, the hysteresis threshold T_HYST (e.g. 75)",
                      [options, os](Context& c) { threshold(c, *options, os); });
        sub->add_option("temperature", options->value,
                        "New threshold; Celsius unless it ends in F");
    }
    addAction(*cmd, action, "config", "Read, or write, the configuration byte",
              [options](Context& c) {
                  field(c, *options, [](kalo::clsDS1775_v100& d, const std::string& v) {
                      d.Register_Configuration(parseByte(v, "configuration"));
                  });
              })
        ->add_option("value", options->value, "New configuration byte");
    addAction(
        *cmd, action, "resolution", "Read, or set, the resolution (9..12 bits)",
        [options](Context& c) {
            field(c, *options, [](kalo::clsDS1775_v100& d, const std::string& v) {
                d.SetConversionResolution(static_cast<CONVERSION_RESOLUTION>(parseResolution(v)));
            });
        })
        ->add_option("bits", options->value, "9, 10, 11 or 12");
    addAction(*cmd, action, "faults", "Read, or set, the fault tolerance (1, 2, 4 or 6)",
              [options](Context& c) {
                  field(c, *options, [](kalo::clsDS1775_v100& d, const std::string& v) {
                      long long n = parseInteger(v, "faults");
                      if (n != 1 && n != 2 && n != 4 && n != 6)
                          throw UsageError("faults: 1, 2, 4 or 6");
                      d.FaultToleranceCount(static_cast<FAULT_TOLERANCE_COUNT>(n));
                  });
              })
        ->add_option("count", options->value, "1, 2, 4 or 6");
    addAction(*cmd, action, "shutdown", "Read, or set, shutdown (on stops conversions)",
              [options](Context& c) {
                  field(c, *options, [](kalo::clsDS1775_v100& d, const std::string& v) {
                      if (parseOnOff(v, "shutdown"))
                          d.ConfigurationBit_SD_Set();
                      else
                          d.ConfigurationBit_SD_Clear();
                  });
              })
        ->add_option("on|off", options->value, "on or off");
    addAction(*cmd, action, "mode", "Read, or set, the thermostat mode", [options](Context& c) {
        field(c, *options, [](kalo::clsDS1775_v100& d, const std::string& v) {
            if (v == "interrupt")
                d.ConfigurationBit_TM_Set();
            else if (v == "comparator")
                d.ConfigurationBit_TM_Clear();
            else
                throw UsageError("mode: comparator or interrupt");
        });
    })->add_option("mode", options->value, "comparator or interrupt");
    addAction(*cmd, action, "polarity", "Read, or set, the thermostat output's active level",
              [options](Context& c) {
                  field(c, *options, [](kalo::clsDS1775_v100& d, const std::string& v) {
                      if (v == "high")
                          d.ConfigurationBit_POL_Set();
                      else if (v == "low")
                          d.ConfigurationBit_POL_Clear();
                      else
                          throw UsageError("polarity: high or low");
                  });
              })
        ->add_option("level", options->value, "high or low");
});

}  // namespace

}  // namespace kalo::tool

#endif

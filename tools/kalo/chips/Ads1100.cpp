// `kalo ads1100`: the ADS1100 16-bit analog-to-digital converter.

#if __has_include("kalo/clsADS1100_v100.h")

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/Watch.h"
#include "chips/Chips.h"
#include "kalo/clsADS1100_v100.h"

namespace kalo::tool {

namespace {

// Configuration bits.
constexpr int kST = 7, kSC = 4;

// The converter's reference is its supply, which it takes from 2.7 to 5.5 V.
constexpr double kMinimumVdd = 2.7, kMaximumVdd = 5.5;

struct Options {
    std::string address;
    std::shared_ptr<WatchOptions> watch = std::make_shared<WatchOptions>();
    double vref = 0;  // VDD, the converter's reference; 0: not given
    bool convert = false;
    std::string value;
};

struct Chip : AddressedChip<kalo::clsADS1100_v100, 0x48, 0x4F> {
    Chip(Context& context, const Options& options)
        : AddressedChip(context, options.address, "ADS1100") {}
};

int gainOf(std::uint8_t c) {
    return 1 << (c & 3);
}
int rateOf(std::uint8_t c) {
    const int rates[] = {128, 32, 16, 8};
    return rates[(c >> 2) & 3];
}
// Codes per full scale: the data rate sets the resolution (12 bits at 128 SPS ... 16 at 8 SPS).
int fullScaleCodes(std::uint8_t c) {
    const int codes[] = {2048, 8192, 16384, 32768};
    return codes[(c >> 2) & 3];
}

json configurationJson(std::uint8_t c) {
    return {{"value", hexByte(c)},
            {"st_bsy", bitOf(c, kST)},
            {"mode", bitOf(c, kSC) ? "single" : "continuous"},
            {"samples_per_second", rateOf(c)},
            {"gain", gainOf(c)}};
}

void printConfiguration(Output& out, std::uint8_t c) {
    out.text() << "configuration " << hexByte(c) << " " << bitsText(c) << '\n'
               << "  ST/BSY " << bitOf(c, kST) << '\n'
               << "  SC     " << bitOf(c, kSC) << "  "
               << (bitOf(c, kSC) ? "single conversions" : "continuous conversions") << '\n'
               << "  DR     " << ((c >> 2) & 3) << "  " << rateOf(c) << " samples/s\n"
               << "  PGA    " << (c & 3) << "  gain " << gainOf(c) << '\n';
}

void convertAndWait(kalo::clsADS1100_v100& chip, std::uint8_t configuration) {
    chip.Conversion_Start();
    // One sample period at the rate, with margin.
    auto limit = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(2500 / rateOf(configuration) + 20);
    while (std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!chip.ConversionIsInProgress()) return;
    }
}

void read(Context& context, const Options& options) {
    Chip chip(context, options);
    readOrWatch(
        context, *options.watch,
        [&] {
            std::uint8_t c = chip.driver.Register_Configuration();
            if (options.convert) convertAndWait(chip.driver, c);
            std::int32_t raw = chip.driver.ADC_OutputResult();
            int code = raw >= 32768 ? raw - 65536 : raw;
            Reading r;
            r.value = code;
            char text[96];
            std::snprintf(text, sizeof text, "code %d (0x%04X)", code, static_cast<unsigned>(raw));
            r.text = text;
            r.data["code"] = code;
            r.data["raw"] = raw;
            r.data["configuration"] = configurationJson(c);
            if (options.vref > 0) {
                double volts = code * options.vref / (fullScaleCodes(c) * gainOf(c));
                std::snprintf(text, sizeof text, "  = %.6f V (VDD %.4g V, gain %d, %d SPS)", volts,
                              options.vref, gainOf(c), rateOf(c));
                r.text += text;
                r.value = volts;
                r.data["volts"] = volts;
                r.data["vref"] = options.vref;
            }
            return r;
        },
        [&](const Reading& r) { context.out.text() << r.text << '\n'; });
}

void field(Context& context, const Options& options,
           const std::function<void(kalo::clsADS1100_v100&, const std::string&)>& set) {
    Chip chip(context, options);
    if (!options.value.empty()) set(chip.driver, options.value);
    auto c = chip.driver.Register_Configuration();
    printConfiguration(context.out, c);
    context.out.result()["configuration"] = configurationJson(c);
}

RegisterCommand registration(CommandGroup::Chips, 30, "ads1100", [](CLI::App& app, Action& action) {
    auto options = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("ads1100", "ADS1100 16-bit converter (default 0x4A)");
    addAddressOption(*cmd, options->address, 0x4A, 0x48, 0x4F);
    cmd->require_subcommand(0, 1);
    cmd->callback([&action, options, cmd] {
        if (cmd->get_subcommands().empty()) action = [options](Context& c) { read(c, *options); };
    });

    auto* readCmd = addAction(*cmd, action, "read",
                              "Read the output code (the default), and the voltage with --vref",
                              [options](Context& c) { read(c, *options); });
    readCmd
        ->add_option_function<std::string>(
            "--vref",
            [options](const std::string& text) {
                try {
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

    addAction(*cmd, action, "config", "Read, or write, the configuration byte",
              [options](Context& c) {
                  field(c, *options, [](kalo::clsADS1100_v100& d, const std::string& v) {
                      d.Register_Configuration(parseByte(v, "configuration"));
                  });
              })
        ->add_option("value", options->value, "New configuration byte");
    addAction(*cmd, action, "gain", "Read, or set, the gain (1, 2, 4 or 8)", [options](Context& c) {
        field(c, *options, [](kalo::clsADS1100_v100& d, const std::string& v) {
            long long g = parseInteger(v, "gain");
            if (g == 1)
                d.SetGainTo_1();
            else if (g == 2)
                d.SetGainTo_2();
            else if (g == 4)
                d.SetGainTo_4();
            else if (g == 8)
                d.SetGainTo_8();
            else
                throw UsageError("gain: 1, 2, 4 or 8");
        });
    })->add_option("gain", options->value, "1, 2, 4 or 8");
    addAction(*cmd, action, "rate", "Read, or set, the data rate (8, 16, 32 or 128 samples/s)",
              [options](Context& c) {
                  field(c, *options, [](kalo::clsADS1100_v100& d, const std::string& v) {
                      long long r = parseInteger(v, "rate");
                      if (r == 8)
                          d.SetSampleRateTo_8_SPS();
                      else if (r == 16)
                          d.SetSampleRateTo_16_SPS();
                      else if (r == 32)
                          d.SetSampleRateTo_32_SPS();
                      else if (r == 128)
                          d.SetSampleRateTo_128_SPS();
                      else
                          throw UsageError("rate: 8, 16, 32 or 128");
                  });
              })
        ->add_option("sps", options->value, "8, 16, 32 or 128");
    addAction(*cmd, action, "mode", "Read, or set, single or continuous conversion",
              [options](Context& c) {
                  field(c, *options, [](kalo::clsADS1100_v100& d, const std::string& v) {
                      if (v == "single")
                          d.ConfigurationBit_SC_Set();
                      else if (v == "continuous")
                          d.ConfigurationBit_SC_Clear();
                      else
                          throw UsageError("mode: single or continuous");
                  });
              })
        ->add_option("mode", options->value, "single or continuous");
    addAction(*cmd, action, "start", "Start a conversion (single mode)", [options](Context& c) {
        Chip chip(c, *options);
        chip.driver.Conversion_Start();
        c.out.text() << "conversion started\n";
    });
});

}  // namespace

}  // namespace kalo::tool

#endif

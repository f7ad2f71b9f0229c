#include "serve/BenchChips.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <set>
#include <stdexcept>

#include "app/BenchLayout.h"
#include "chips/Chips.h"
#include "kalo/chips/Catalog.h"
#include "kalo_i2ctext/Numbers.h"
#include "serve/Serve.h"

namespace kalo::tool {

BenchChipsOptions& benchChipsOptions() {
    static BenchChipsOptions options;
    return options;
}

std::string benchName() {
    std::string name = benchChipsOptions().bench;
    if (name.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) name = host;
        if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
        if (name.empty()) name = "bench";
    }
    if (name.size() > 64 || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU"
                                                   "VWXYZ0123456789_-") != std::string::npos)
        throw UsageError("--bench " + name +
                         ": a bench's name is 1 to 64 of A-Z a-z 0-9 _ - (it names MQTT topics "
                         "and ids)");
    return name;
}

std::vector<kalo::poll::PolledChip> benchChips(const kalo::sim::SimulatedBridge* simulated) {
    const auto& options = benchChipsOptions();
    std::vector<kalo::poll::PolledChip> chips;
    std::set<std::string> places;
    try {
        for (const auto& text : options.chips) chips.push_back(kalo::poll::parseChip(text));
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--chip ") + e.what());
    }
    if (options.chips.empty()) chips = layoutChips(simulated);
    // One chip a place: an address on the bus, or an address behind one mux channel.
    for (const auto& chip : chips)
        if (!places.insert(chip.where()).second)
            throw UsageError("--chip: two chips at " + chip.where());
    return chips;
}

std::chrono::milliseconds benchInterval() {
    return std::chrono::milliseconds(static_cast<long>(benchChipsOptions().intervalSeconds * 1000));
}

kalo::poll::ChipPoller& sharedPoller(ServedBridge& bus) {
    kalo::poll::PollOptions poll;
    poll.settings = benchChipsOptions().settings;
    return bus.poller(poll);
}

std::string bridgeLabel(ServedBridge& bus) {
    return bus.simulated() != nullptr ? std::string("sim") : bus.bridge().devicePath();
}

namespace {

// "ds1631@0x48 ds1775@0x49 ...": the simulated bench's layout.
std::string layoutText() {
    std::string text;
    for (const auto& chip : layoutChips())
        text += (text.empty() ? "" : " ") + chip.type + "@" + kalo::i2ctext::hex2(chip.address);
    return text;
}

// --vref VOLTS, as `kalo ads1100` and `kalo log` name the reference: the reference setting of
// every chip type that has one, within each one's range; and, unlisted (their first spelling),
// --TYPE-SETTING for each setting of each chip type.
void addSettingOptions(CLI::App& serve, kalo::poll::ChipSettings& settings) {
    std::string ranges;
    for (const auto& type : kalo::chips::chipCatalog())
        if (const auto* s = kalo::chips::findSetting(type, kReferenceSetting))
            ranges += (ranges.empty() ? "" : "; ") + std::string(kalo::chips::chipLabel(type)) +
                      " " + numberText(s->minimum) + " to " + numberText(s->maximum) +
                      ", default " + numberText(s->defaultValue);
    serve
        .add_option_function<std::string>(
            "--vref",
            [&settings](const std::string& text) {
                try {
                    for (const auto& type : kalo::chips::chipCatalog())
                        if (const auto* s = kalo::chips::findSetting(type, kReferenceSetting))
                            settings[std::string(type.name)][std::string(s->name)] =
                                parseNumberIn(text, "--vref", s->minimum, s->maximum,
                                              std::string(s->unit.symbol));
                } catch (const UsageError& e) {
                    throw CLI::ValidationError(e.what());
                }
            },
            "The converters' reference (their supply, VDD) in volts, within each one's range (" +
                ranges + "); the web panel starts from it too")
        ->type_name("VOLTS");
    for (const auto& type : kalo::chips::chipCatalog()) {
        for (const auto& setting : type.settings) {
            const std::string option =
                "--" + std::string(type.name) + "-" + std::string(setting.name);
            const std::string typeName(type.name), settingName(setting.name);
            const auto* declared = &setting;
            serve
                .add_option_function<std::string>(
                    option,
                    [&settings, typeName, settingName, declared, option](const std::string& text) {
                        try {
                            settings[typeName][settingName] =
                                parseNumberIn(text, option, declared->minimum, declared->maximum,
                                              std::string(declared->unit.symbol));
                        } catch (const UsageError& e) {
                            throw CLI::ValidationError(e.what());
                        }
                    },
                    std::string(declared->description) + " of the " +
                        std::string(kalo::chips::chipLabel(type)) + ", in " +
                        std::string(declared->unit.symbol) + " (" + numberText(declared->minimum) +
                        " to " + numberText(declared->maximum) + ", default " +
                        numberText(declared->defaultValue) + "); the web panel starts from it too")
                ->type_name(
                    std::string(declared->unit.name.empty() ? "VALUE" : declared->unit.name))
                ->group("");
        }
    }
}

RegisterServeExtension benchOptions(ServeExtension{
    [](CLI::App& serve) {
        auto& o = benchChipsOptions();
        serve
            .add_option("--chip", o.chips,
                        "A chip the metrics and MQTT read, TYPE@ADDR (ds1631@0x48; again for "
                        "each chip); by default " +
                            layoutText())
            ->type_name("TYPE@ADDR");
        serve.add_option("--bench", o.bench,
                         "The bench's name in metrics and MQTT (default: the host name)");
        serve
            .add_option_function<std::string>(
                "--poll-interval",
                [&o](const std::string& text) {
                    try {
                        o.intervalSeconds =
                            parseNumberIn(text, "--poll-interval", 0.05, 3600.0, "seconds");
                    } catch (const UsageError& e) {
                        throw CLI::ValidationError(e.what());
                    }
                },
                "Seconds between readings of each chip for metrics and MQTT (default "
                "1); a chip the web panel shows too is read at the shorter interval")
            ->type_name("SECONDS");
        addSettingOptions(serve, o.settings);
    },
    {},
    {},
});

}  // namespace

}  // namespace kalo::tool

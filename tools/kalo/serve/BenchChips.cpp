#include "serve/BenchChips.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <set>
#include <stdexcept>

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

std::vector<kalo::poll::PolledChip> benchChips() {
    const auto& options = benchChipsOptions();
    std::vector<kalo::poll::PolledChip> chips;
    std::set<std::uint8_t> addresses;
    try {
        for (const auto& text : options.chips) chips.push_back(kalo::poll::parseChip(text));
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--chip ") + e.what());
    }
    if (options.chips.empty()) chips = kalo::poll::defaultBench();
    for (const auto& chip : chips)
        if (!addresses.insert(chip.address).second)
            throw UsageError("--chip: two chips at " + hexByte(chip.address));
    return chips;
}

std::chrono::milliseconds benchInterval() {
    return std::chrono::milliseconds(static_cast<long>(benchChipsOptions().intervalSeconds * 1000));
}

kalo::poll::ChipPoller& sharedPoller(ServedBridge& bus) {
    kalo::poll::PollOptions poll;
    poll.ads1100SupplyVolts = benchChipsOptions().ads1100Supply;
    return bus.poller(poll);
}

std::string bridgeLabel(ServedBridge& bus) {
    return bus.simulated() != nullptr ? std::string("sim") : bus.bridge().devicePath();
}

namespace {

RegisterServeExtension benchOptions(ServeExtension{
    [](CLI::App& serve) {
        auto& o = benchChipsOptions();
        serve
            .add_option("--chip", o.chips,
                        "A chip the metrics and MQTT read, TYPE@ADDR (ds1631@0x48; again for "
                        "each chip); by default ds1631@0x48 ds1775@0x49 ads1100@0x4a "
                        "mcp23016@0x20 pcf8574a@0x38 24xx00@0x50")
            ->type_name("TYPE@ADDR");
        serve.add_option("--bench", o.bench,
                         "The bench's name in metrics and MQTT (default: the host name)");
        serve
            .add_option("--poll-interval", o.intervalSeconds,
                        "Seconds between readings of each chip for metrics and MQTT (default "
                        "1); a chip the web panel shows too is read at the shorter interval")
            ->check(CLI::Range(0.05, 3600.0).description(""))
            ->type_name("SECONDS");
        // --vref as `kalo ads1100` and `kalo log` name the reference; --ads1100-supply, the
        // first spelling, keeps working unlisted.
        serve
            .add_option("--vref", o.ads1100Supply,
                        "The ADS1100's reference (its supply, VDD) in volts, 2.7 to 5.5 (default "
                        "5); the web panel starts from it too")
            ->check(CLI::Range(2.7, 5.5).description(""))
            ->type_name("VOLTS");
        serve
            .add_option_function<double>("--ads1100-supply",
                                         [&o](double volts) {
                                             if (!(volts >= 2.7 && volts <= 5.5))
                                                 throw CLI::ValidationError("--ads1100-supply",
                                                                            "outside 2.7..5.5 V");
                                             o.ads1100Supply = volts;
                                         })
            ->group("");
    },
    {},
    {},
});

}  // namespace

}  // namespace kalo::tool

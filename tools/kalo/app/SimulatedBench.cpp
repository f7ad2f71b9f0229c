#include "app/SimulatedBench.h"

#if KALO_HAVE_SIM

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/Tool.h"
#include "kalo/chips/Catalog.h"
#include "kalo_i2ctext/Numbers.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_simtext/BenchText.h"

namespace kalo::tool {

SimulatedBench::SimulatedBench(const GlobalOptions& sim, kalo::Bridge::Options options) {
    char pattern[] = "/tmp/kalo-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    directory_ = pattern;
    link_ = directory_ + "/bridge";
    sim_ = startSimulation(sim);
    pointLink();
    bridge_ = std::make_unique<kalo::Bridge>(link_, options);
    // As on a board powered a moment ago: the converters have their first results.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

SimulatedBench::~SimulatedBench() {
    bridge_.reset();  // the port first, while the pseudo-terminal is still there
    sim_.reset();
    ::unlink(link_.c_str());
    ::rmdir(directory_.c_str());
}

void SimulatedBench::pointLink() {
    // A new link beside the old one, renamed over it: the path never goes missing halfway.
    std::string fresh = link_ + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(sim_->devicePath().c_str(), fresh.c_str()) != 0 ||
        std::rename(fresh.c_str(), link_.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "link to the simulated bridge");
}

nlohmann::json SimulatedBench::control(const nlohmann::json& request) {
    using nlohmann::json;
    const std::string action = request.value("action", "");
    auto address = [&] {
        int a = request.value("address", -1);
        if (a < 0x03 || a > 0x77) throw std::invalid_argument("'address' must be 0x03..0x77");
        if (!sim_->hasChipAt(static_cast<std::uint8_t>(a)))
            throw std::invalid_argument(
                "no simulated chip at " +
                kalo::sim::SimulatedBridge::hex(static_cast<std::uint8_t>(a)));
        return static_cast<std::uint8_t>(a);
    };
    // What a chip senses by the simulator's own names for it; "volts" and "levels", the
    // names of the first page, still reach the voltage and the pins.
    auto sense = [&](std::string quantity) {
        if (quantity == "volts") quantity = "voltage";
        if (quantity == "levels") quantity = "pins";
        auto& chip = sim_->chipAt(address());
        const json& value = request.contains("value") ? request["value"] : json();
        double v = 0;
        if (value.is_number()) {
            v = value.get<double>();
        } else if (value.is_string()) {
            // Typed in a field: read as every typed number is.
            const std::string text = value.get<std::string>();
            bool whole = false;
            for (const auto& s : chip.sensed())
                if (s.quantity == quantity) whole = s.whole;
            try {
                v = whole ? static_cast<double>(kalo::i2ctext::parseNumber(text, quantity))
                          : kalo::i2ctext::parseDecimal(text, quantity);
            } catch (const kalo::i2ctext::ParseError& e) {
                throw std::invalid_argument(e.what());
            }
        } else {
            throw std::invalid_argument("'value' must be a number");
        }
        chip.sense(quantity, v);
    };
    try {
        if (action == "sense") {
            sense(request.value("quantity", ""));
        } else if (action == "temperature" || action == "volts" || action == "levels") {
            sense(action);
        } else if (action == "hangUp") {
            // An unplugged adapter takes its device node with it. The simulator's old terminal
            // is freed, and its number may soon be another program's: a link left pointing at it
            // would let the panel's reopen take that program's terminal.
            ::unlink(link_.c_str());
            sim_->hangUp();
        } else if (action == "reconnect") {
            if (!sim_->connected()) {
                sim_->reconnect();
                pointLink();
            }
        } else if (action != "inspect") {
            throw std::invalid_argument("no simulator action '" + action + "'");
        }
    } catch (const std::out_of_range& e) {
        throw std::invalid_argument(e.what());
    }
    // What the chips hold and sense now, as the simulation sees it (not through the bus), so
    // the panel's fields show the simulator's values rather than guesses.
    json state = {{"connected", sim_->connected()}};
    json sensed = json::array();
    for (auto& [a, chip] : sim_->chips()) {
        std::string key = kalo::sim::SimulatedBridge::hex(a);
        const auto* type = kalo::chips::findChipType(chip->typeName());
        json entry = {{"chip", type != nullptr ? std::string(kalo::chips::chipLabel(*type))
                                               : std::string(chip->typeName())}};
        // What each chip senses, as the model says, for the page's fields.
        for (const auto& s : chip->sensed()) {
            entry[s.quantity] = s.value;
            sensed.push_back({{"address", a},
                              {"chip", entry["chip"]},
                              {"quantity", s.quantity},
                              {"unit", s.unit},
                              {"minimum", s.minimum},
                              {"maximum", s.maximum},
                              {"whole", s.whole},
                              {"value", s.value}});
        }
        // What the tests look at besides: an expander's latch, a memory's bytes.
        if (auto* pcf = dynamic_cast<kalo::sim::Pcf8574aModel*>(chip.get()))
            entry["latch"] = pcf->latch();
        else if (auto* eeprom = dynamic_cast<kalo::sim::Eeprom24xx00Model*>(chip.get()))
            entry["bytes"] = eeprom->contents();
        state[key] = entry;
    }
    state["sensed"] = sensed;
    return state;
}

}  // namespace kalo::tool

#else  // a build without the simulator: ServedBridge never makes a bench

#include <CLI/CLI.hpp>
#include <stdexcept>

#include "app/Tool.h"

namespace kalo::sim {
class SimulatedBridge {};
}  // namespace kalo::sim

namespace kalo::tool {

SimulatedBench::SimulatedBench(const GlobalOptions&, kalo::Bridge::Options) {
    throw std::runtime_error("this build of kalo has no simulated bridge");
}
SimulatedBench::~SimulatedBench() = default;
nlohmann::json SimulatedBench::control(const nlohmann::json&) {
    throw std::runtime_error("this build of kalo has no simulated bridge");
}

}  // namespace kalo::tool

#endif  // KALO_HAVE_SIM

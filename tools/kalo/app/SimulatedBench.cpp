#include "app/SimulatedBench.h"

#if KALO_HAVE_SIM

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kalo_sim/kalo_sim.h"

namespace kalo::tool {

SimulatedBench::SimulatedBench(kalo::Bridge::Options options) {
    char pattern[] = "/tmp/kalo-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    directory_ = pattern;
    link_ = directory_ + "/bridge";
    // The chips convert and write ten times faster than real ones, as with `kalo --sim`.
    sim_ = kalo::sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.1).build();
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
    auto number = [&] {
        if (!request.contains("value") || !request["value"].is_number())
            throw std::invalid_argument("'value' must be a number");
        return request["value"].get<double>();
    };
    try {
        if (action == "temperature") {
            auto a = address();
            double t = number();
            auto& chip = sim_->chipAt(a);
            if (auto* ds1631 = dynamic_cast<kalo::sim::Ds1631Model*>(&chip))
                ds1631->setTemperature(t);
            else
                sim_->chip<kalo::sim::Ds1775Model>(a).setTemperature(t);
        } else if (action == "volts") {
            auto a = address();
            sim_->chip<kalo::sim::Ads1100Model>(a).setInputVoltage(number());
        } else if (action == "levels") {
            auto a = address();
            int v = request.value("value", -1);
            if (v < 0 || v > 0xFF) throw std::invalid_argument("'value' must be a byte");
            sim_->chip<kalo::sim::Pcf8574aModel>(a).setExternalLevels(static_cast<std::uint8_t>(v));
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
    for (auto& [a, chip] : sim_->chips()) {
        std::string key = kalo::sim::SimulatedBridge::hex(a);
        if (auto* pcf = dynamic_cast<kalo::sim::Pcf8574aModel*>(chip.get()))
            state[key] = {{"latch", pcf->latch()}, {"levels", pcf->externalLevels()}};
        else if (auto* mcp = dynamic_cast<kalo::sim::Mcp23016Model*>(chip.get()))
            state[key] = {{"levels", mcp->externalLevels(0) | (mcp->externalLevels(1) << 8)}};
        else if (auto* eeprom = dynamic_cast<kalo::sim::Eeprom24xx00Model*>(chip.get()))
            state[key] = {{"bytes", eeprom->contents()}};
        else if (auto* ds1631 = dynamic_cast<kalo::sim::Ds1631Model*>(chip.get()))
            state[key] = {{"temperature", ds1631->temperature()}};
        else if (auto* ds1775 = dynamic_cast<kalo::sim::Ds1775Model*>(chip.get()))
            state[key] = {{"temperature", ds1775->temperature()}};
        else if (auto* ads1100 = dynamic_cast<kalo::sim::Ads1100Model*>(chip.get()))
            state[key] = {{"volts", ads1100->inputVoltage()}};
    }
    return state;
}

}  // namespace kalo::tool

#else  // a build without the simulator: ServedBridge never makes a bench

#include <stdexcept>

namespace kalo::sim {
class SimulatedBridge {};
}  // namespace kalo::sim

namespace kalo::tool {

SimulatedBench::SimulatedBench(kalo::Bridge::Options) {
    throw std::runtime_error("this build of kalo has no simulated bridge");
}
SimulatedBench::~SimulatedBench() = default;
nlohmann::json SimulatedBench::control(const nlohmann::json&) {
    throw std::runtime_error("this build of kalo has no simulated bridge");
}

}  // namespace kalo::tool

#endif  // KALO_HAVE_SIM

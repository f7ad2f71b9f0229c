// The simulated bridge of --sim, made from --sim-chip, --sim-sense and --sim-replay: on every
// system (the Windows build too), apart from SimulatedBench, which serves it on a POSIX terminal.
#include "app/SimulatedBench.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Tool.h"

#if KALO_HAVE_SIM

#include <iostream>
#include <mutex>

#include "kalo/chips/Catalog.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_simtext/BenchText.h"

namespace kalo::tool {

void addSimulatedBenchOptions(CLI::App& app, GlobalOptions& options) {
    // Read by the bench text (kalo_simtext), as kalo-sim reads its --chip and --sense.
    auto checked = [](auto parse) {
        return [parse](const std::string& text) {
            try {
                parse(text);
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError(e.what());
            }
        };
    };
    app.add_option("--sim-chip",
                   "With --sim: put a chip on the simulated bus (again for each chip), in place of "
                   "the default chips, as kalo-sim --chip does; ADDR as 0x48, or MUX/CHANNEL/ADDR "
                   "behind a multiplexer's channel (kalo-sim --help lists the types)")
        ->type_name("TYPE@ADDR")
        ->take_all()
        ->each(checked([&options](const std::string& text) {
            kalo::sim::text::parseChipSpec(kalo::sim::splitChipImage(text).chip);
            options.simChips.push_back(text);
        }));
    app.add_option("--sim-sense",
                   "With --sim: what a simulated chip senses, as kalo-sim --sense takes it (again "
                   "for each value; kalo-sim --help lists the quantities and units)")
        ->type_name("ADDR:QUANTITY=VALUE")
        ->take_all()
        ->each(checked([&options](const std::string& text) {
            kalo::sim::text::parseSenseSpec(text);
            options.simSense.push_back(text);
        }));
}

namespace {

std::mutex replaysMutex;
std::vector<std::shared_ptr<kalo::sim::ReplayModel>>& replays() {
    static std::vector<std::shared_ptr<kalo::sim::ReplayModel>> made;
    return made;
}

}  // namespace

bool finishReplays() {
    std::lock_guard lock(replaysMutex);
    bool asRecorded = true;
    for (auto& model : replays())
        if (!model->finish()) asRecorded = false;
    return asRecorded;
}

std::unique_ptr<kalo::sim::SimulatedBridge> startSimulation(const GlobalOptions& options) {
    kalo::sim::SimulatedBridge::Builder builder;
    if (!options.simReplay.empty()) {
        kalo::sim::ReplayOptions replay;
        replay.strict = options.strict;
        replay.perAddress = options.perAddress;
        replay.report = [](const std::string& line) {
            std::cerr << "kalo: replay: " << line << std::endl;
        };
        std::shared_ptr<kalo::sim::ReplayModel> model;
        try {
            model = kalo::sim::ReplayModel::load(options.simReplay, replay);
        } catch (const std::runtime_error& e) {
            throw ToolError(std::string("--sim-replay: ") + e.what());
        }
        builder.withChip(model, 0x00);
        std::lock_guard lock(replaysMutex);
        replays().push_back(model);
    } else if (options.simChips.empty()) {
        builder.withDefaultChips();
    }
    for (const std::string& text : options.simChips) {
        // registers@ADDR:FILE: a register chip that starts with an image (RegisterImage.h).
        const auto split = kalo::sim::splitChipImage(text);
        const auto chip = kalo::sim::text::parseChipSpec(split.chip);
        if (!split.image) {
            builder.withChip(chip.type, chip.where);
            continue;
        }
        auto model =
            std::dynamic_pointer_cast<kalo::sim::RegisterChipModel>(kalo::sim::makeChip(chip.type));
        if (!model)
            throw UsageError("--sim-chip " + text +
                             ": only a registers chip takes an image (registers@ADDR:FILE)");
        try {
            kalo::sim::loadRegisterImage(*model, split.image->file, split.image->words);
        } catch (const std::exception& e) {
            throw ToolError("--sim-chip " + text + ": " + e.what());
        }
        builder.withChip(model, chip.where);
    }
    // The chips convert and write ten times faster than real ones.
    builder.timeScale(0.1);
    std::unique_ptr<kalo::sim::SimulatedBridge> sim;
    try {
        sim = builder.build();
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--sim-chip: ") + e.what());
    }
    for (const std::string& text : options.simSense) {
        try {
            kalo::sim::text::setSensed(*sim, kalo::sim::text::parseSenseSpec(text));
        } catch (const std::invalid_argument& e) {
            throw UsageError("--sim-sense " + text + ": " + e.what());
        }
    }
    return sim;
}

}  // namespace kalo::tool

#else  // a build without the simulator

namespace kalo::sim {
class SimulatedBridge {};
}  // namespace kalo::sim

namespace kalo::tool {

void addSimulatedBenchOptions(CLI::App& app, GlobalOptions& options) {
    // Taken, so that a command line is the same everywhere; --sim refuses in such a build.
    app.add_option("--sim-chip", options.simChips, "With --sim: a chip on the simulated bus")
        ->type_name("TYPE@ADDR");
    app.add_option("--sim-sense", options.simSense, "With --sim: what a simulated chip senses")
        ->type_name("ADDR:QUANTITY=VALUE");
}
std::unique_ptr<kalo::sim::SimulatedBridge> startSimulation(const GlobalOptions&) {
    throw std::runtime_error("this build of kalo has no simulated bridge");
}
bool finishReplays() {
    return true;
}
}  // namespace kalo::tool

#endif  // KALO_HAVE_SIM

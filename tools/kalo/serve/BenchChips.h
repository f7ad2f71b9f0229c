#pragma once

// The bench `kalo serve` watches for its metrics and MQTT: which chip sits at which address
// (--chip TYPE@ADDR, the tool's bench layout by default: several types share 0x48..0x4F, so the
// bus alone cannot tell), the bench's name (--bench, the host name by default) and how often each
// chip is read (--poll-interval); and the poll loops that read them, which the web panel shares.

#include <chrono>
#include <string>
#include <vector>

#include "app/BenchLayout.h"
#include "kalo_poll/ChipPoller.h"

namespace CLI {
class App;
}

namespace kalo::tool {

class ServedBridge;

struct BenchChipsOptions {
    std::vector<std::string> chips;
    std::string bench;
    double intervalSeconds = 1.0;
    /// --TYPE-SETTING VALUE, one option for each setting of each chip type of the catalog
    /// (--ads1100-supply): what the readings are computed for.
    kalo::poll::ChipSettings settings;
};

/// The options, as parsed (one set for the whole server).
BenchChipsOptions& benchChipsOptions();

/// The bench's name: --bench, else the host name. Only [A-Za-z0-9_-] (MQTT topics and Home
/// Assistant's ids take nothing else); UsageError otherwise.
std::string benchName();

/// The chips the metrics and MQTT watch: --chip, or the chips of the simulated bridge served
/// (`--sim-chip`, else its default bench), or on a real bridge the default bench's layout, which
/// the tool is made for. UsageError for a --chip that does not parse or an address given
/// twice.
std::vector<kalo::poll::PolledChip> benchChips(const kalo::sim::SimulatedBridge* simulated);
/// How often they are read (--poll-interval).
std::chrono::milliseconds benchInterval();

/// The served bridge's poll loops, one per chip in the process, shared by the web panel, the
/// metrics and MQTT (each watches its chips on it).
kalo::poll::ChipPoller& sharedPoller(ServedBridge& bus);

/// "sim" for the simulated bridge, else its device.
std::string bridgeLabel(ServedBridge& bus);

}  // namespace kalo::tool

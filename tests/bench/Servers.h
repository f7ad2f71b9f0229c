#pragma once

// The bridges the benchmarks talk to, one process each, started on first use and kept for the
// whole run, each bound to a port number of its own.

#include <cstdint>
#include <string>

namespace kalo::bench {

enum Line : std::uint8_t {
    kPlain = 1,     // the minimal responder, answering at once
    kSlow = 2,      // the minimal responder, answering each command after 1 ms
    kPaced = 3,     // the minimal responder on a line paced at 115200 8N1
    kSim = 4,       // the simulated bridge with its six chips
    kSimPaced = 5,  // the simulated bridge paced at 115200 8N1
};

/// The terminal path of the bridge on `line`, starting it (and binding its port number) first.
const std::string& serverPath(Line line);

/// True when the build found the simulated bridge.
bool haveSimulator();

/// The time 24 bytes need on the line at 115200 8N1: a DS1631 temperature read's 11 bytes out
/// and 13 back.
constexpr double kTemperatureReadWireUs = 24 * 10 * 1e6 / 115200;

}  // namespace kalo::bench

// The demo: starts a simulated bridge with one of each chip on its bus, opens the port on it
// and takes a tour of the bus, one stop per chip.

#include <kalo/kalo.h>

#include <kalo_sim/kalo_sim.h>
#include <kalo_simport/SimulatedPort.h>
#include <algorithm>
#include <cstdio>
#include <string>

#include "Tour.h"

namespace kalo::demo {

std::vector<Stop>& stops() {
    static std::vector<Stop> all;
    return all;
}

}  // namespace kalo::demo

namespace {

constexpr const char* kHelp =
    "Usage: kalo-demo [--help]\n"
    "\n"
    "A tour of the I2C bus through a simulated Vantor bridge, in this process: one stop per\n"
    "chip (DS1631, DS1775, ADS1100, MCP23016, PCF8574A, 24xx00 EEPROM), each driven through the\n"
    "library as a program would drive a real one. It needs no hardware and changes none.\n"
    "Exit status: 0 when every stop worked, 1 when one failed, 2 for a bad command line.\n"
    "\n"
    "The same chips from a shell, on the simulated bridge or a real one: kalo demo, kalo --help.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace kalo;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        std::fprintf(stderr, "kalo-demo: unknown argument '%s'\nTry 'kalo-demo --help'.\n",
                     arg.c_str());
        return 2;
    }
    std::printf("KALO demo: a tour of the I2C bus through a simulated Vantor bridge\n");
    // Conversions and EEPROM write cycles run ten times faster than on real chips.
    auto bridge = sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.1).build();
    // Its pseudo-terminal, or on Windows its line in memory, as port 1.
    simport::SimulatedPort line(*bridge);
    MapCommunicationPort(1, line.name());
    std::printf("The bridge is on %s, bound to port 1.\n", line.name().c_str());
    std::printf(
        "On the bus: DS1631@0x48 DS1775@0x49 ADS1100@0x4A MCP23016@0x20 PCF8574A@0x38 "
        "24xx00@0x50\n");

    auto& tour = demo::stops();
    std::sort(tour.begin(), tour.end(),
              [](const demo::Stop& a, const demo::Stop& b) { return a.order < b.order; });
    demo::Context context{*bridge};
    clsSerialPort_v100 port;
    int failures = 0;
    for (const demo::Stop& stop : tour) {
        std::printf("\n== %s\n", stop.title.c_str());
        try {
            // The end of any driver object closes the shared port; every stop starts afresh.
            port.CommunicationPort_Close();
            port.CommunicationPort_OpenByPortNumber(1);
            stop.run(context);
        } catch (const Error& e) {
            std::printf("   failed: %s\n", e.what());
            ++failures;
        }
    }
    std::printf("\n%zu stops, %d failed.\n", tour.size(), failures);
    return failures == 0 ? 0 : 1;
}

// The MCP23016 16-bit I/O expander, through clsMCP23016_v100.
//
// Port 0 drives eight outputs (a running light), port 1 reads eight inputs. Every register
// property is one complete bus transaction.
//
//   example_mcp23016 [DEVICE]   DEVICE: the bridge's serial device (/dev/ttyUSB0),
//                               or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Error.h>
#include <kalo/clsMCP23016_v100.h>

#include <cstdint>
#include <cstdio>

#include "BridgePort.h"

int main(int argc, char** argv) {
    try {
        const auto port = openBridgePort(argc, argv);

        kalo::clsMCP23016_v100 expander;  // 0x20 after creation; 0x20..0x27 allowed

        expander.Register_IODIR0(0x00);  // port 0: all outputs (a 0 bit is an output)
        expander.Register_IODIR1(0xFF);  // port 1: all inputs
        expander.Register_IPOL1(0x00);   // inputs read as they are, not inverted

        for (int bit = 0; bit < 8; ++bit) {
            expander.Register_GP0(static_cast<std::uint8_t>(1u << bit));  // writes OLAT0
            std::printf("GP0 = 0x%02X (latch 0x%02X), GP1 inputs = 0x%02X\n",
                        expander.Register_GP0(), expander.Register_OLAT0(),
                        expander.Register_GP1());
        }
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// The PCF8574A 8-bit I/O expander, through clsPCF8574A_v100.
//
// The chip has one port byte. A 1 in the latch makes a pin a weak-high input, a 0 drives it
// low: here the upper four pins are inputs and the lower four outputs.
//
//   example_pcf8574a [DEVICE]   DEVICE: the bridge's serial device (/dev/ttyUSB0),
//                               or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Error.h>
#include <kalo/clsPCF8574A_v100.h>

#include <cstdint>
#include <cstdio>

#include "BridgePort.h"

int main(int argc, char** argv) {
    try {
        const auto port = openBridgePort(argc, argv);

        kalo::clsPCF8574A_v100 expander;  // 0x38 after creation; 0x38..0x3F allowed

        for (std::uint8_t outputs = 0; outputs < 16; outputs += 5) {
            expander.PCF8574A_Port(static_cast<std::uint8_t>(0xF0 | outputs));
            const std::uint8_t pins = expander.PCF8574A_Port();  // a fresh read of the pins
            std::printf("wrote 0x%02X, pins read 0x%02X (inputs 0x%X)\n", 0xF0 | outputs, pins,
                        pins >> 4);
        }
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

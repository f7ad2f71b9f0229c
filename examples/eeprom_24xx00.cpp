// The 16-byte 24xx00 serial EEPROM, through cls24xx00_v100.
//
// Writes a text into the sixteen bytes and reads it back. Each write waits for the chip's write
// cycle by acknowledge polling; only the low four bits of an address count.
//
//   example_24xx00 [DEVICE]     DEVICE: the bridge's serial device (/dev/ttyUSB0),
//                               or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Error.h>
#include <kalo/cls24xx00_v100.h>

#include <cstdint>
#include <cstdio>

#include "BridgePort.h"

int main(int argc, char** argv) {
    try {
        const auto port = openBridgePort(argc, argv);

        kalo::cls24xx00_v100 eeprom;  // always at 0x50

        const char text[17] = "Hello, Vantor!!!";
        for (std::uint8_t address = 0; address < 16; ++address)
            eeprom.Byte_Write(address, static_cast<std::uint8_t>(text[address]));

        std::printf("read back: ");
        for (std::uint8_t address = 0; address < 16; ++address)
            std::printf("%c", static_cast<char>(eeprom.Byte_Read(address)));
        // 0x13 And 0x0F is 0x03: the same byte as address 0x03.
        std::printf("\nbyte 0x13 reads 0x%02X, byte 0x03 0x%02X\n", eeprom.Byte_Read(0x13),
                    eeprom.Byte_Read(0x03));
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// kalo::SMBus: the SMBus transfers (as Linux's i2c_smbus_* and Python's smbus2 name them) on a
// Bridge. Reads the MCP23016's direction register, the DS1775's configuration and its
// T_OS threshold as a word, and a block of the EEPROM.
//
//   example_smbus [DEVICE]   DEVICE: the bridge's serial device (/dev/ttyUSB0), usb:SERIAL,
//                            or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Bridge.h>
#include <kalo/Error.h>
#include <kalo/SMBus.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    try {
        kalo::Bridge bridge(argc > 1 ? argv[1] : "/dev/ttyUSB0");
        kalo::SMBus bus(bridge);

        // MCP23016 at 0x20: IODIR0 (0x06), all inputs (0xFF) after power-up.
        std::printf("MCP23016 IODIR0: 0x%02X\n", bus.readByteData(0x20, 0x06));

        // DS1775 at 0x49: its configuration byte (0x01), and its T_OS threshold (0x03) as a word,
        // which the chip sends most significant byte first while SMBus words are little-endian.
        std::printf("DS1775 configuration: 0x%02X\n", bus.readByteData(0x49, 0x01));
        const std::uint16_t word = bus.readWordData(0x49, 0x03);
        const auto raw = static_cast<std::int16_t>((word << 8) | (word >> 8));
        std::printf("DS1775 T_OS: %.1f degC\n", raw / 256.0);

        // The EEPROM at 0x50: eight cells from 0x00 as an I2C block read.
        std::printf("EEPROM 0x00..0x07:");
        for (std::uint8_t byte : bus.readI2cBlockData(0x50, 0x00, 8)) std::printf(" %02X", byte);
        std::printf("\n");
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

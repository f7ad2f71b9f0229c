// kalo::Bridge: the bus as I2C transactions, the way Linux's i2c-dev has them. Finds the chips,
// then reads the first bytes of the EEPROM at 0x50 in one transaction (a write of the cell
// address, a REPEATED START, a read), and shows what a missing chip gives.
//
//   example_bridge [DEVICE]   DEVICE: the bridge's serial device (/dev/ttyUSB0), usb:SERIAL,
//                             or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Bridge.h>
#include <kalo/Error.h>

#include <array>
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    try {
        kalo::Bridge bridge(argc > 1 ? argv[1] : "/dev/ttyUSB0");

        std::printf("chips at:");
        for (std::uint8_t address : bridge.scan()) std::printf(" 0x%02X", address);
        std::printf("\n");

        const std::array<std::uint8_t, 1> firstCell{0x00};
        std::array<std::uint8_t, 8> cells{};
        std::array messages{kalo::I2cMessage::write(0x50, firstCell),
                            kalo::I2cMessage::read(0x50, cells)};
        bridge.transfer(messages);
        std::printf("EEPROM 0x00..0x07:");
        for (std::uint8_t byte : cells) std::printf(" %02X", byte);
        std::printf("\n");

        // Nothing at 0x11: the transaction fails with TRANSFER_ADDRESS_NACK, and the bus is
        // stopped, ready for the next one.
        std::array<std::uint8_t, 1> byte{};
        std::array absent{kalo::I2cMessage::read(0x11, byte)};
        try {
            bridge.transfer(absent);
        } catch (const kalo::Error& e) {
            if (e.number() != kalo::TRANSFER_ADDRESS_NACK) throw;
            std::printf("0x11: %s\n", e.description().c_str());
        }
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// kalo::chips: the drivers of the bench's chips on any I2C bus (here a Bridge). measure() gives a
// temperature worth reporting: on a chip that has converted nothing since power-up it starts a
// conversion and waits for it, where temperature() would return the last conversion (-60 degC,
// the power-up value, since reading starts nothing by itself).
//
//   example_chips [DEVICE]   DEVICE: the bridge's serial device (/dev/ttyUSB0), usb:SERIAL,
//                            or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Bridge.h>
#include <kalo/Error.h>
#include <kalo/chips.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    try {
        kalo::Bridge bridge(argc > 1 ? argv[1] : "/dev/ttyUSB0");

        kalo::chips::Ds1631 thermometer(bridge, 0x48);
        std::printf("DS1631: %.4f degC\n", thermometer.measure());

        kalo::chips::Pcf8574a expander(bridge, 0x38);
        expander.port(0xF0);  // the upper four pins inputs, the lower four driven low
        std::printf("PCF8574A pins: 0x%02X\n", expander.port());

        kalo::chips::Eeprom24xx00 memory(bridge);  // 0x50
        memory.write(0x05, 0xA5);                  // waits out the chip's write cycle
        std::printf("EEPROM cell 0x05: 0x%02X\n", memory.read(0x05));
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// kalo::LinuxI2cBus: the same chip drivers and probes on a kernel I2C adapter (/dev/i2c-N, a
// Raspberry Pi's header, a USB adapter with a kernel driver) instead of the bridge. Built with
// the examples but not run by the tests: it needs the hardware.
//
//   example_linux_i2c_bus [BUS]   BUS: the adapter's number (1 for /dev/i2c-1) or its path

#include <kalo/Error.h>
#include <kalo/LinuxI2cBus.h>
#include <kalo/Probe.h>
#include <kalo/chips.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    try {
        const std::string bus = argc > 1 ? argv[1] : "1";
        kalo::LinuxI2cBus adapter(bus.front() == '/' ? bus : "/dev/i2c-" + bus);

        std::printf("chips at:");
        for (std::uint8_t address : kalo::scan(adapter)) std::printf(" 0x%02X", address);
        std::printf("\n");

        if (kalo::probe(adapter, 0x48)) {
            kalo::chips::Ds1631 thermometer(adapter, 0x48);
            std::printf("DS1631: %.4f degC\n", thermometer.measure());
        }
    } catch (const kalo::Error& e) {
        // Permission denied, a missing adapter: the description names the device and the
        // system's reason; e.systemError() is the errno.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

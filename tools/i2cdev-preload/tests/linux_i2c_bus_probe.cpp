// The chip layer on kalo::LinuxI2cBus, run under `kalo run`: the emulated /dev/i2c-N stands for
// a kernel adapter. Prints one line per step for the test to check; the first argument is the
// bus number.

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kalo/LinuxI2cBus.h"
#include "kalo/chips.h"

namespace {

void report(const char* step, const kalo::Error& e) {
    std::printf("%s: error 0x%08X\n", step, static_cast<unsigned>(e.number()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string path = std::string("/dev/i2c-") + argv[1];
    try {
        kalo::LinuxI2cBus bus(path);
        std::printf("functions: i2c %d\n", (bus.functionality() & 0x1) != 0);

        kalo::chips::Ds1775 ds1775(bus, 0x49);
        std::this_thread::sleep_for(kalo::chips::Ds1775::conversionTime(ds1775.resolution()));
        std::printf("ds1775: %.4f\n", ds1775.temperature());

        kalo::chips::Ds1631 ds1631(bus, 0x48);
        std::printf("ds1631: %.4f\n", ds1631.measure());
        ds1631.th(25.03);
        std::printf("th: 0x%04X\n", ds1631.thRegister());

        kalo::chips::Eeprom24xx00 eeprom(bus, 0x50);
        eeprom.write(0x05, 0xA5);  // waited for by quick writes (zero-length I2C_RDWR)
        std::array<std::uint8_t, 3> cells{};
        eeprom.read(0x04, cells);
        std::printf("eeprom: %02X %02X %02X\n", cells[0], cells[1], cells[2]);

        kalo::chips::Ads1100 ads1100(bus, 0x4A);
        std::printf("ads1100: configuration 0x%02X\n", ads1100.configurationByte());

        try {
            kalo::chips::Pcf8574a(bus, 0x3F).port();
        } catch (const kalo::Error& e) {
            report("absent chip", e);
        }
    } catch (const kalo::Error& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    try {
        kalo::LinuxI2cBus none("/nonexistent/i2c-7");
    } catch (const kalo::Error& e) {
        report("no adapter", e);
    }
    return 0;
}

// The bench's thermometers and memory read with the chip layer on a Linux I2C bus, as a program
// of one's own would: run against a bench, under kalo run (a bridge, or the simulated one), or
// against a recording of either (kalo --sim-replay FILE run -- ...).
// docs/testing-with-recordings.md records it once and replays it in a test.
//
//   example_bench_readings BUS READING...   BUS: 1 for /dev/i2c-1, or a path
//   READING: ds1631 (a conversion, waited for), ds1775 (the temperature), ds1775-limits (TOS and
//            THYST), eeprom (the first eight bytes at 0x50), bme280 (a forced measurement at 0x76)

#include <kalo/Error.h>
#include <kalo/LinuxI2cBus.h>
#include <kalo/chips.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BUS ds1631|ds1775|ds1775-limits|eeprom|bme280...\n",
                     argv[0]);
        return 2;
    }
    try {
        const std::string bus = argv[1];
        kalo::LinuxI2cBus adapter(bus.front() == '/' ? bus : "/dev/i2c-" + bus);
        for (int i = 2; i < argc; ++i) {
            const std::string reading = argv[i];
            if (reading == "ds1631") {
                kalo::chips::Ds1631 thermometer(adapter, 0x48);
                std::printf("DS1631 at 0x48: %.4f degC\n", thermometer.measure());
            } else if (reading == "ds1775") {
                kalo::chips::Ds1775 thermometer(adapter, 0x49);
                std::printf("DS1775 at 0x49: %.4f degC\n", thermometer.temperature());
            } else if (reading == "ds1775-limits") {
                kalo::chips::Ds1775 thermometer(adapter, 0x49);
                const double tOs = thermometer.tOs();  // TOS first, then THYST: in this order
                const double tHyst = thermometer.tHyst();
                std::printf("DS1775 at 0x49: TOS %.1f degC, THYST %.1f degC\n", tOs, tHyst);
            } else if (reading == "bme280") {
                kalo::chips::Bme280 sensor(adapter, 0x76);
                const auto calibration = sensor.calibration();
                const auto values = kalo::chips::bme280Compensate(sensor.measure(), calibration);
                std::printf("BME280 at 0x76: %.2f degC, %.2f hPa, %.2f %%RH\n",
                            values.temperature.value_or(0.0), values.pressure.value_or(0.0),
                            values.humidity.value_or(0.0));
            } else if (reading == "eeprom") {
                kalo::chips::Eeprom24xx00 memory(adapter);  // 0x50
                std::printf("24xx00 at 0x50:");
                for (std::uint8_t cell = 0; cell < 8; ++cell)
                    std::printf(" %02x", memory.read(cell));
                std::printf("\n");
            } else {
                std::fprintf(stderr, "no reading \"%s\"\n", reading.c_str());
                return 2;
            }
        }
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// Temperature conversions with clsSupport_v100: no bridge needed.
//
// Decodes register bytes you read yourself (for example with clsVantor_v100) into a
// Temperature_structure, and encodes a temperature into the two bytes a DS1631 or DS1775
// threshold register takes.
//
//   example_support

#include <kalo/Error.h>
#include <kalo/clsSupport_v100.h>
#include <kalo/modGlobalConstants.h>

#include <cstdint>
#include <cstdio>
#include <utility>

int main() {
    try {
        const kalo::clsSupport_v100 support;

        // Register bytes to degrees: 0x1910 is +25.0625 degC, 0xC900 is -55 degC.
        const std::pair<int, int> registers[] = {{0x19, 0x10}, {0xC9, 0x00}, {0x7D, 0x00}};
        for (const auto& [msb, lsb] : registers) {
            kalo::Temperature_structure t;
            t.bytRawTemperatureSensorRegister_MSB = static_cast<std::uint8_t>(msb);
            t.bytRawTemperatureSensorRegister_LSB = static_cast<std::uint8_t>(lsb);
            support.TemperatureRegistersToStructureConversion(t);
            std::printf("0x%02X%02X = %s degC = %s degF\n", msb, lsb, t.strTemperature_degC.c_str(),
                        t.strTemperature_degF.c_str());
        }

        // Degrees to register bytes: 98.6 degF (body temperature) and -10.5 degC.
        std::uint8_t msb = 0, lsb = 0;
        support.TemperatureToRegistersConversion(98.6, false, msb, lsb);
        std::printf("98.6 degF -> 0x%02X%02X\n", msb, lsb);
        support.TemperatureToRegistersConversion(-10.5, true, msb, lsb);
        std::printf("-10.5 degC -> 0x%02X%02X\n", msb, lsb);
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// The DS1631 thermometer and thermostat, through clsDS1631_v100.
//
// Sets continuous conversions, starts them, reads the temperature, and sets the thermostat's
// thresholds TH and TL (kept in the chip's EEPROM; each write waits 100 ms for it).
//
//   example_ds1631 [DEVICE]     DEVICE: the bridge's serial device (/dev/ttyUSB0),
//                               or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Error.h>
#include <kalo/clsDS1631_v100.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "BridgePort.h"

int main(int argc, char** argv) {
    try {
        const auto port = openBridgePort(argc, argv);

        kalo::clsDS1631_v100 thermometer;  // address 0x48 (A2..A0 low); 0x48..0x4F allowed
        thermometer.DeviceAddress(0x48);

        // Configuration bit 0 (1SHOT) = 0: convert continuously. Bits 3..2 = 11: 12 bits.
        const std::uint8_t configuration = thermometer.Register_Configuration();
        thermometer.Register_Configuration(
            static_cast<std::uint8_t>((configuration & ~0x01) | 0x0C));
        thermometer.TemperatureConversion_Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // 750 ms at 12 bits

        // Every read goes to the chip and comes back as a record: raw bytes, both units, text.
        const kalo::Temperature_structure t = thermometer.Register_Temperature_Read();
        std::printf("temperature %s degC = %s degF (register 0x%02X%02X)\n",
                    t.strTemperature_degC.c_str(), t.strTemperature_degF.c_str(),
                    t.bytRawTemperatureSensorRegister_MSB, t.bytRawTemperatureSensorRegister_LSB);

        // Thermostat: output active above 28 degC, released below 26 degC.
        thermometer.Register_TH_Write(28.0, true);   // true: the value is in Celsius
        thermometer.Register_TL_Write(78.8, false);  // 78.8 degF = 26 degC
        std::printf("TH %s degC, TL %s degC\n",
                    thermometer.Register_TH_Read().strTemperature_degC.c_str(),
                    thermometer.Register_TL_Read().strTemperature_degC.c_str());

        thermometer.TemperatureConversion_Stop();
    } catch (const kalo::Error& e) {
        // A chip that does not acknowledge: 0x8004020A, after the driver has reset the bus.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

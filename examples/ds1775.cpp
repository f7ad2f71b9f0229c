// The DS1775 thermometer and thermostat, through clsDS1775_v100.
//
// Every setting is a read-modify-write of the configuration register: resolution, fault
// tolerance, thermostat mode. Then the temperature and the thresholds T_OS and T_HYST.
//
//   example_ds1775 [DEVICE]     DEVICE: the bridge's serial device (/dev/ttyUSB0),
//                               or the simulated bridge's terminal (kalo-sim --link)

#include <kalo/Error.h>
#include <kalo/clsDS1775_v100.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "BridgePort.h"

int main(int argc, char** argv) {
    try {
        const auto port = openBridgePort(argc, argv);

        kalo::clsDS1775_v100 thermometer;  // 0x48 after creation; 0x48..0x4F allowed
        thermometer.DeviceAddress(0x49);   // the simulated bridge puts its DS1775 at 0x49

        thermometer.ConfigurationBit_SD_Clear();          // convert (not shut down)
        thermometer.SetConversionResolutionTo_12_Bits();  // 0.0625 degC steps, 1.5 s at most
        thermometer.FaultToleranceCount(kalo::FOUR);      // four faults in a row trip O.S.
        thermometer.ConfigurationBit_TM_Clear();          // comparator mode
        std::printf("configuration 0x%02X, fault tolerance %d\n",
                    thermometer.Register_Configuration(),
                    static_cast<int>(thermometer.FaultToleranceCount()));

        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        const kalo::Temperature_structure t = thermometer.Register_Temperature_Read();
        std::printf("temperature %s degC (register 0x%02X%02X)\n", t.strTemperature_degC.c_str(),
                    t.bytRawTemperatureSensorRegister_MSB, t.bytRawTemperatureSensorRegister_LSB);

        // O.S. goes active above 40 degC and is released below 35 degC.
        thermometer.Register_T_OS_Write(40.0, true);
        thermometer.Register_T_HYST_Write(95.0, false);  // 95 degF = 35 degC
        std::printf("T_OS %s degC, T_HYST %s degC\n",
                    thermometer.Register_T_OS_Read().strTemperature_degC.c_str(),
                    thermometer.Register_T_HYST_Read().strTemperature_degC.c_str());
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

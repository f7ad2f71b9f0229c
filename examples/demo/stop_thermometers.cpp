// Stop: the two thermometers through their drivers, DS1631 at 0x48 and DS1775 at 0x49.

#include <kalo/kalo.h>

#include <kalo_sim/kalo_sim.h>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Tour.h"

namespace {

void showRecord(const char* what, const kalo::Temperature_structure& t) {
    std::printf("   %-12s register %02X %02X -> %s degC, %s degF\n", what,
                t.bytRawTemperatureSensorRegister_MSB, t.bytRawTemperatureSensorRegister_LSB,
                t.strTemperature_degC.c_str(), t.strTemperature_degF.c_str());
}

}  // namespace

KALO_DEMO_STOP(20, "Thermometers: DS1631 at 0x48 and DS1775 at 0x49") {
    using namespace kalo;
    context.bridge.chip<sim::Ds1631Model>(0x48).setTemperature(23.5);
    context.bridge.chip<sim::Ds1775Model>(0x49).setTemperature(-12.3125);
    std::printf("   The DS1631 senses 23.5 degC, the DS1775 -12.3125 degC.\n");

    std::printf("\n   DS1631 (commands after the address byte)\n");
    clsDS1631_v100 ds1631;
    std::printf("   configuration 0x%02X at power-up\n", ds1631.Register_Configuration());
    ds1631.Register_Configuration(0x0D);  // 12 bits, one conversion per start command
    std::printf("   configuration 0x%02X after writing 0x0D (12 bits, one-shot; 100 ms pause)\n",
                ds1631.Register_Configuration());
    ds1631.TemperatureConversion_Start();
    std::uint8_t configuration;
    while (((configuration = ds1631.Register_Configuration()) & 0x80) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("   conversion started (0x51); configuration 0x%02X: DONE%s\n", configuration,
                (configuration & 0x40) ? ", and THF as the temperature is at or above TH" : "");
    showRecord("temperature", ds1631.Register_Temperature_Read());
    ds1631.Register_TH_Write(28, true);
    ds1631.Register_TL_Write(64.4, false);  // 18 degC
    std::printf("   wrote TH = 28 degC and TL = 64.4 degF, each followed by a 100 ms pause:\n");
    showRecord("TH", ds1631.Register_TH_Read());
    showRecord("TL", ds1631.Register_TL_Read());

    std::printf("\n   DS1775 (register pointers after the address byte)\n");
    clsDS1775_v100 ds1775;
    ds1775.DeviceAddress(0x49);
    std::printf("   configuration 0x%02X at power-up\n", ds1775.Register_Configuration());
    ds1775.SetConversionResolutionTo_12_Bits();
    ds1775.FaultToleranceCount(FOUR);
    std::printf(
        "   configuration 0x%02X after 12 bits and a fault-tolerance count of %d (two "
        "read-modify-writes)\n",
        ds1775.Register_Configuration(), static_cast<int>(ds1775.FaultToleranceCount()));
    // The chip converts continuously; a 12-bit conversion takes 1500 ms of chip time.
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
        2 * sim::Ds1775Model::conversionMilliseconds(12) * context.bridge.timeScale()));
    showRecord("temperature", ds1775.Register_Temperature_Read());
    showRecord("T_OS", ds1775.Register_T_OS_Read());
    showRecord("T_HYST", ds1775.Register_T_HYST_Read());
    ds1775.Register_T_OS_Write(200, true);
    std::printf("   wrote T_OS = 200 degC; the encoding clamps it to the chip's range:\n");
    showRecord("T_OS", ds1775.Register_T_OS_Read());

    std::printf("\n   clsSupport_v100 encodes 25.3 degC for the registers: ");
    std::uint8_t msb = 0, lsb = 0;
    clsSupport_v100().TemperatureToRegistersConversion(25.3, true, msb, lsb);
    std::printf("%02X %02X (1/256 degC; read back at 1/16 degC as 25.25)\n", msb, lsb);
}

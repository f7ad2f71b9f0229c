// Arbitrary bridge replies under every driver's public operations: each ends with its result or a
// documented error, and nothing crashes or hangs.

#include <kalo/kalo.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "FuzzCommon.h"

namespace {

using Operation = std::function<void(std::uint8_t argument)>;

// The DS1631's writes pause 100 ms each for the chip's EEPROM; they are left out to keep the
// fuzzer fast. Their transactions are those of the reads and commands below.
struct Drivers {
    kalo::clsDS1631_v100 ds1631;
    kalo::clsDS1775_v100 ds1775;
    kalo::clsADS1100_v100 ads1100;
    kalo::clsMCP23016_v100 mcp23016;
    kalo::clsPCF8574A_v100 pcf8574a;
    kalo::cls24xx00_v100 eeprom;

    std::vector<Operation> operations() {
        return {
            [&](std::uint8_t a) { ds1631.DeviceAddress(a); },
            [&](std::uint8_t) { ds1631.TemperatureConversion_Start(); },
            [&](std::uint8_t) { ds1631.TemperatureConversion_Stop(); },
            [&](std::uint8_t) { ds1631.SoftwarePowerOnReset(); },
            [&](std::uint8_t) { ds1631.Register_Configuration(); },
            [&](std::uint8_t) { ds1631.Register_Temperature_Read(); },
            [&](std::uint8_t) { ds1631.Register_TH_Read(); },
            [&](std::uint8_t a) { ds1775.DeviceAddress(a); },
            [&](std::uint8_t a) { ds1775.Register_Configuration(a); },
            [&](std::uint8_t) { ds1775.Register_Temperature_Read(); },
            [&](std::uint8_t a) { ds1775.Register_T_OS_Write(a - 60.0, a & 1); },
            [&](std::uint8_t a) {
                ds1775.SetConversionResolution(static_cast<kalo::CONVERSION_RESOLUTION>(a % 5));
            },
            [&](std::uint8_t a) {
                ds1775.FaultToleranceCount(static_cast<kalo::FAULT_TOLERANCE_COUNT>(a % 8));
            },
            [&](std::uint8_t) { ds1775.FaultToleranceCount(); },
            [&](std::uint8_t) { ds1775.ConfigurationBit_SD_Set(); },
            [&](std::uint8_t a) { ads1100.DeviceAddress(a); },
            [&](std::uint8_t) { ads1100.Register_Configuration(); },
            [&](std::uint8_t a) { ads1100.Register_Configuration(a); },
            [&](std::uint8_t) { ads1100.ADC_OutputResult(); },
            [&](std::uint8_t) { ads1100.SetGainTo_8(); },
            [&](std::uint8_t) { ads1100.SetSampleRateTo_16_SPS(); },
            [&](std::uint8_t) { ads1100.ConfigurationBit_SC_Set(); },
            [&](std::uint8_t) { ads1100.Conversion_Start(); },
            [&](std::uint8_t) { ads1100.ConversionIsInProgress(); },
            [&](std::uint8_t) { ads1100.ModeIsContinuousConversion(); },
            [&](std::uint8_t a) { mcp23016.DeviceAddress(a); },
            [&](std::uint8_t a) { mcp23016.Register_GP0(a); },
            [&](std::uint8_t) { mcp23016.Register_GP1(); },
            [&](std::uint8_t) { mcp23016.Register_INTCAP0(); },
            [&](std::uint8_t a) { mcp23016.Register_IODIR1(a); },
            [&](std::uint8_t a) { pcf8574a.DeviceAddress(a); },
            [&](std::uint8_t) { pcf8574a.PCF8574A_Port(); },
            [&](std::uint8_t a) { pcf8574a.PCF8574A_Port(a); },
            [&](std::uint8_t a) { eeprom.Byte_Read(a); },
            [&](std::uint8_t a) { eeprom.Byte_Write(a, static_cast<std::uint8_t>(~a)); },
        };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kalo;
    auto feed = fuzz::feedFrom(data, size);
    {
        Drivers drivers;
        clsSerialPort_v100 port;
        fuzz::expectOnlyDocumentedErrors([&] { port.CommunicationPort_OpenByPortNumber(1); });
        auto operations = drivers.operations();
        while (!feed->empty()) {
            std::uint8_t choice = feed->next();
            std::uint8_t argument = feed->next();
            fuzz::expectOnlyDocumentedErrors(
                [&] { operations[choice % operations.size()](argument); });
            if (choice & 0x80)
                fuzz::expectOnlyDocumentedErrors(
                    [&] { port.CommunicationPort_OpenExistingPort(); });
        }
    }
    test::useRealSerialDevices();
    return 0;
}

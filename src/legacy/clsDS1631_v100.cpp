#include "kalo/clsDS1631_v100.h"

#include "chips/TemperatureConversions.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Ds1631.h"
#include "kalo/clsVantor_v100.h"
#include "legacy/OnSharedPort.h"
#include "legacy/SlaveAcknowledge.h"
#include "legacy/frmVantor.h"
#include "support/Trap.h"

namespace kalo {

namespace {

using Chip = detail::OnSharedPort<chips::Ds1631>;

}  // namespace

clsDS1631_v100::clsDS1631_v100() {
    detail::trap("clsDS1631_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        bytDeviceAddress = chips::Ds1631::type().defaultAddress;
        bytReadAddress = detail::readAddressOf(bytDeviceAddress);
        bytWriteAddress = detail::writeAddressOf(bytDeviceAddress);
    });
}

clsDS1631_v100::~clsDS1631_v100() {
    detail::clearErrors([&] { objBusMaster.reset(); });
    detail::unloadSharedForm();
}

std::uint8_t clsDS1631_v100::DeviceAddress() const {
    return detail::trap("clsDS1631_v100: Property Get DeviceAddress",
                        [&] { return bytDeviceAddress; });
}

void clsDS1631_v100::DeviceAddress(std::uint8_t value) {
    detail::trap("clsDS1631_v100: Property Let DeviceAddress", [&] {
        // Both limits are themselves accepted. The test comes before the assignments, so a refused
        // value changes none of the three members.
        if (value > chips::Ds1631::kLastAddress || value < chips::Ds1631::kFirstAddress)
            detail::raise(ILLEGAL_DEVICE_ADDRESS);
        bytDeviceAddress = value;
        // Derived from the new address so that the three always agree: 0x49 gives 0x93 to read and
        // 0x92 to write.
        bytReadAddress = detail::readAddressOf(value);
        bytWriteAddress = detail::writeAddressOf(value);
    });
}

void clsDS1631_v100::TemperatureConversion_Start() {
    detail::trap("clsDS1631_v100: TemperatureConversion_Start",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->start(); });
}

void clsDS1631_v100::TemperatureConversion_Stop() {
    detail::trap("clsDS1631_v100: TemperatureConversion_Stop",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->stop(); });
}

std::uint8_t clsDS1631_v100::Register_Configuration() {
    return detail::trap("clsDS1631_v100: Property Get Register_Configuration",
                        [&] { return Chip(*objBusMaster, bytDeviceAddress)->configurationByte(); });
}

void clsDS1631_v100::Register_Configuration(std::uint8_t value) {
    // The chip layer reads the configuration first and stops and restarts conversions around
    // the write when 1SHOT reads set; the 100 ms pause follows the write in every case.
    detail::trap("clsDS1631_v100: Property Let Register_Configuration",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->configuration(value); });
}

Temperature_structure clsDS1631_v100::Register_TH_Read() {
    return detail::trap("clsDS1631_v100: Register_TH_Read", [&] {
        // Called without an argument, thRegister reads; with one, as in Register_TH_Write, it
        // writes. The record is built only after the read has succeeded.
        return detail::temperatureRecord(Chip(*objBusMaster, bytDeviceAddress)->thRegister());
    });
}

Temperature_structure clsDS1631_v100::Register_TL_Read() {
    return detail::trap("clsDS1631_v100: Register_TL_Read", [&] {
        return detail::temperatureRecord(Chip(*objBusMaster, bytDeviceAddress)->tlRegister());
    });
}

void clsDS1631_v100::SoftwarePowerOnReset() {
    detail::trap("clsDS1631_v100: SoftwarePowerOnReset",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->softwareReset(); });
}

Temperature_structure clsDS1631_v100::Register_Temperature_Read() {
    return detail::trap("clsDS1631_v100: Register_Temperature_Read", [&] {
        return detail::temperatureRecord(
            Chip(*objBusMaster, bytDeviceAddress)->temperatureRegister());
    });
}

void clsDS1631_v100::Register_TH_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius) {
    detail::trap("clsDS1631_v100: Register_TH_Write", [&] {
        std::uint8_t msb = 0, lsb = 0;
        // The conversion is finished before the Chip is made, so an error raised in it leaves the
        // TH register unwritten. A temperature out of range is not an error here: 130 degC is
        // stored as 125 degC.
        TemperatureToRegistersConversion(dblTemperature, blnTemperatureUnitIsCelsius, msb, lsb);
        Chip(*objBusMaster, bytDeviceAddress)->thRegister(detail::registerOf(msb, lsb));
    });
}

void clsDS1631_v100::Register_TL_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius) {
    detail::trap("clsDS1631_v100: Register_TL_Write", [&] {
        std::uint8_t msb = 0, lsb = 0;
        // The bytes come back through the two references, MSB first, and registerOf below takes
        // them in the same order; swapping them would store a different temperature.
        TemperatureToRegistersConversion(dblTemperature, blnTemperatureUnitIsCelsius, msb, lsb);
        Chip(*objBusMaster, bytDeviceAddress)->tlRegister(detail::registerOf(msb, lsb));
    });
}

// Makes no Chip and sends nothing; the result leaves only through the two references, which the TH
// and TL writes then pass on.
void clsDS1631_v100::TemperatureToRegistersConversion(double dblTemperature,
                                                      bool blnTemperatureIsInCelsius,
                                                      std::uint8_t& bytTemperatureRegister_MSB,
                                                      std::uint8_t& bytTemperatureRegister_LSB) {
    // The legacy encoding clamps to -55..+125 degC, where the chip layer refuses.
    detail::trap("clsDS1631_v100: TemperatureToRegistersConversion", [&] {
        detail::encodeTemperature(dblTemperature, blnTemperatureIsInCelsius,
                                  bytTemperatureRegister_MSB, bytTemperatureRegister_LSB);
    });
}

}  // namespace kalo

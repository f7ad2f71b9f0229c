#include "kalo/clsDS1775_v100.h"

#include <string_view>

#include "chips/TemperatureConversions.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Ds1775.h"
#include "kalo/clsSupport_v100.h"
#include "kalo/clsVantor_v100.h"
#include "legacy/OnSharedPort.h"
#include "legacy/SlaveAcknowledge.h"
#include "legacy/frmVantor.h"
#include "support/Trap.h"

namespace kalo {

namespace {

using Chip = detail::OnSharedPort<chips::Ds1775>;

// The TM and POL bits, as the chip layer's register table declares them.
const chips::Field& configurationField(std::string_view name) {
    // The register is looked up on the first call and the reference reused afterwards.
    static const chips::Register& configuration =
        *chips::findRegister(chips::Ds1775::registers(), "configuration");
    // The result is dereferenced directly, so the name has to be one that the chip layer's table
    // declares for this register.
    return *chips::findField(configuration, name);
}

// The configuration register with one of its one-bit fields set or cleared, the others kept.
std::uint8_t withBit(std::uint8_t configuration, std::string_view field, bool on) {
    // The field's position comes from the table, so no bit mask is repeated in this class.
    return static_cast<std::uint8_t>(configurationField(field).with(configuration, on ? 1 : 0));
}

// The chip layer's resolution for an enumeration value; an illegal value becomes one the chip
// layer refuses (ILLEGAL_CONVERSION_RESOLUTION, before any bus traffic).
chips::Resolution resolutionOf(CONVERSION_RESOLUTION value) {
    // The test has to come before the addition, which turns enumeration value 0 into 9 bits and
    // value 3 into 12. The cast relies on chips::Resolution being numbered by its bit count.
    if (value < NINE_BITS || value > TWELVE_BITS) return static_cast<chips::Resolution>(0);
    return static_cast<chips::Resolution>(9 + value);
}

// The chip layer's fault count for an enumeration value; one beyond a byte becomes a count it
// refuses (ILLEGAL_FAULT_TOLERANCE_COUNT) rather than wrapping round to a legal one.
std::uint8_t faultsOf(FAULT_TOLERANCE_COUNT value) {
    // Without the test 257 would be cut down to 1. Values from 0 to 255 go on unchanged, for the
    // chip layer to judge.
    return value >= 0 && value <= 0xFF ? static_cast<std::uint8_t>(value) : 0;
}

// The class converts through its own clsSupport_v100: a record of the register read, and the
// register for a temperature (clamped to -55..+125 degC, where the chip layer refuses).
Temperature_structure recordOf(const clsSupport_v100& support, std::uint16_t raw) {
    Temperature_structure udtTemperature;
    udtTemperature.bytRawTemperatureSensorRegister_MSB = static_cast<std::uint8_t>(raw >> 8);
    udtTemperature.bytRawTemperatureSensorRegister_LSB = static_cast<std::uint8_t>(raw);
    // The support class works on the record in place, so the two raw bytes must be filled in
    // before this call. A register of 0x1980 arrives as MSB 0x19 and LSB 0x80.
    support.TemperatureRegistersToStructureConversion(udtTemperature);
    return udtTemperature;
}

std::uint16_t registerOf(const clsSupport_v100& support, double dblTemperature,
                         bool blnTemperatureUnitIsCelsius) {
    std::uint8_t msb = 0, lsb = 0;
    support.TemperatureToRegistersConversion(dblTemperature, blnTemperatureUnitIsCelsius, msb, lsb);
    // The qualified name is needed: an unqualified one would find this function itself instead of
    // the helper that joins two bytes.
    return detail::registerOf(msb, lsb);
}

}  // namespace

clsDS1775_v100::clsDS1775_v100() {
    detail::trap("clsDS1775_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        objSupport = std::make_unique<clsSupport_v100>();
        bytDeviceAddress = chips::Ds1775::type().defaultAddress;
        bytReadAddress = detail::readAddressOf(bytDeviceAddress);
        bytWriteAddress = detail::writeAddressOf(bytDeviceAddress);
    });
}

clsDS1775_v100::~clsDS1775_v100() {
    // Both helper objects are released before the shared form is unloaded.
    detail::clearErrors([&] {
        objBusMaster.reset();
        objSupport.reset();
    });
    detail::unloadSharedForm();
}

std::uint8_t clsDS1775_v100::DeviceAddress() const {
    return detail::trap("clsDS1775_v100: Property Get DeviceAddress",
                        [&] { return bytDeviceAddress; });
}

void clsDS1775_v100::DeviceAddress(std::uint8_t value) {
    detail::trap("clsDS1775_v100: Property Let DeviceAddress", [&] {
        // A refused address is caught before the first assignment, so the object goes on talking
        // to the chip it had.
        if (value > chips::Ds1775::kLastAddress || value < chips::Ds1775::kFirstAddress)
            detail::raise(ILLEGAL_DEVICE_ADDRESS);
        bytDeviceAddress = value;
        // Both bytes follow from the value just accepted: 0x4A gives 0x95 to read and 0x94 to
        // write.
        bytReadAddress = detail::readAddressOf(value);
        bytWriteAddress = detail::writeAddressOf(value);
    });
}

std::uint8_t clsDS1775_v100::Register_Configuration() {
    return detail::trap("clsDS1775_v100: Property Get Register_Configuration",
                        [&] { return Chip(*objBusMaster, bytDeviceAddress)->configurationByte(); });
}

// The byte is handed on whole. A caller that wants to change one field and keep the others has to
// start from the value read, as the TM and POL procedures do.
void clsDS1775_v100::Register_Configuration(std::uint8_t value) {
    detail::trap("clsDS1775_v100: Property Let Register_Configuration",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->configuration(value); });
}

Temperature_structure clsDS1775_v100::Register_T_OS_Read() {
    return detail::trap("clsDS1775_v100: Register_T_OS_Read", [&] {
        // The register is read first and converted afterwards, so a failed read raises before any
        // record is built.
        return recordOf(*objSupport, Chip(*objBusMaster, bytDeviceAddress)->tOsRegister());
    });
}

Temperature_structure clsDS1775_v100::Register_T_HYST_Read() {
    return detail::trap("clsDS1775_v100: Register_T_HYST_Read", [&] {
        return recordOf(*objSupport, Chip(*objBusMaster, bytDeviceAddress)->tHystRegister());
    });
}

Temperature_structure clsDS1775_v100::Register_Temperature_Read() {
    return detail::trap("clsDS1775_v100: Register_Temperature_Read", [&] {
        return recordOf(*objSupport, Chip(*objBusMaster, bytDeviceAddress)->temperatureRegister());
    });
}

void clsDS1775_v100::Register_T_OS_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius) {
    detail::trap("clsDS1775_v100: Register_T_OS_Write", [&] {
        // The temperature is encoded as the argument, so it is complete before tOsRegister begins:
        // an error in the conversion leaves the register unwritten.
        Chip(*objBusMaster, bytDeviceAddress)
            ->tOsRegister(registerOf(*objSupport, dblTemperature, blnTemperatureUnitIsCelsius));
    });
}

void clsDS1775_v100::Register_T_HYST_Write(double dblTemperature,
                                           bool blnTemperatureUnitIsCelsius) {
    detail::trap("clsDS1775_v100: Register_T_HYST_Write", [&] {
        // The value arrives already clamped, so a request for -60 degC is written as -55 degC and
        // not refused.
        Chip(*objBusMaster, bytDeviceAddress)
            ->tHystRegister(registerOf(*objSupport, dblTemperature, blnTemperatureUnitIsCelsius));
    });
}

void clsDS1775_v100::SetConversionResolutionTo_9_Bits() {
    detail::trap("clsDS1775_v100: SetConversionResolutionTo_9_Bits",
                 [&] { SetConversionResolution(NINE_BITS); });
}

void clsDS1775_v100::SetConversionResolutionTo_10_Bits() {
    detail::trap("clsDS1775_v100: SetConversionResolutionTo_10_Bits",
                 [&] { SetConversionResolution(TEN_BITS); });
}

void clsDS1775_v100::SetConversionResolutionTo_11_Bits() {
    detail::trap("clsDS1775_v100: SetConversionResolutionTo_11_Bits",
                 [&] { SetConversionResolution(ELEVEN_BITS); });
}

void clsDS1775_v100::SetConversionResolutionTo_12_Bits() {
    detail::trap("clsDS1775_v100: SetConversionResolutionTo_12_Bits",
                 [&] { SetConversionResolution(TWELVE_BITS); });
}

void clsDS1775_v100::SetConversionResolution(CONVERSION_RESOLUTION bytResolution) {
    // Refused before any bus traffic; otherwise a read-modify-write of bits 6..5.
    detail::trap("clsDS1775_v100: SetConversionResolution", [&] {
        // The shortcuts for 9 to 12 bits end here too, so a change to this call affects them all.
        Chip(*objBusMaster, bytDeviceAddress)->resolution(resolutionOf(bytResolution));
    });
}

void clsDS1775_v100::ConfigurationBit_SD_Clear() {
    detail::trap("clsDS1775_v100: ConfigurationBit_SD_Clear",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->shutdown(false); });
}

void clsDS1775_v100::ConfigurationBit_SD_Set() {
    detail::trap("clsDS1775_v100: ConfigurationBit_SD_Set",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->shutdown(true); });
}

void clsDS1775_v100::ConfigurationBit_TM_Set() {
    detail::trap("clsDS1775_v100: ConfigurationBit_TM_Set", [&] {
        // The inner call reads and the outer one writes. If the read raises, nothing is written;
        // if the bit is already set, the write is requested all the same.
        Register_Configuration(withBit(Register_Configuration(), "thermostat_mode", true));
    });
}

void clsDS1775_v100::ConfigurationBit_POL_Set() {
    detail::trap("clsDS1775_v100: ConfigurationBit_POL_Set", [&] {
        Register_Configuration(withBit(Register_Configuration(), "polarity", true));
    });
}

void clsDS1775_v100::ConfigurationBit_TM_Clear() {
    detail::trap("clsDS1775_v100: ConfigurationBit_TM_Clear", [&] {
        // False clears this one field, and the other bits go back as they were read.
        Register_Configuration(withBit(Register_Configuration(), "thermostat_mode", false));
    });
}

void clsDS1775_v100::ConfigurationBit_POL_Clear() {
    detail::trap("clsDS1775_v100: ConfigurationBit_POL_Clear", [&] {
        Register_Configuration(withBit(Register_Configuration(), "polarity", false));
    });
}

FAULT_TOLERANCE_COUNT clsDS1775_v100::FaultToleranceCount() {
    return detail::trap("clsDS1775_v100: Property Get FaultToleranceCount", [&] {
        // The count is cast as it stands, so the enumeration's values have to be the fault counts
        // themselves and not positions in a list.
        return static_cast<FAULT_TOLERANCE_COUNT>(
            Chip(*objBusMaster, bytDeviceAddress)->faultTolerance());
    });
}

void clsDS1775_v100::FaultToleranceCount(FAULT_TOLERANCE_COUNT value) {
    // The configuration is read before the count is looked at: an illegal count is refused
    // after one read, and nothing is written.
    detail::trap("clsDS1775_v100: Property Let FaultToleranceCount", [&] {
        const std::uint8_t c = Register_Configuration();
        // withFaultTolerance works on the copy in c and needs no Chip. As an argument it is
        // evaluated before the setter runs, which is why a refusal there prevents the write.
        Register_Configuration(chips::Ds1775::withFaultTolerance(c, faultsOf(value)));
    });
}

}  // namespace kalo

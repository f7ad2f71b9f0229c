/*
 * Drives a DS1775 thermometer over a bus master that the object owns, with a support object
 * converting between register bytes and temperatures. Register reads first send a pointer that
 * selects the register, then turn the bus round and read. The resolution, fault count and
 * single-bit methods share one pattern: they read the configuration byte, change their own bits
 * and write it back, so each needs a chip that answers. The settings are not cached here; only the
 * addresses are kept in the object.
 */
#include "kalo/clsDS1775_v100.h"

#include "errors/Trap.h"
#include "kalo/clsSupport_v100.h"
#include "kalo/clsVantor_v100.h"
#include "link/frmVantor.h"
#include "bus/SlaveAcknowledge.h"

namespace kalo {

namespace {

// The chip's register pointers, sent after its write address.
constexpr std::uint8_t kTemperaturePointer = 0x00;
constexpr std::uint8_t kConfigurationPointer = 0x01;
constexpr std::uint8_t kTHystPointer = 0x02;
constexpr std::uint8_t kTOsPointer = 0x03;

// The DeviceAddress setter accepts these two bounds and the six addresses between them.
constexpr std::uint8_t kLowestAddress = 0x48;
constexpr std::uint8_t kHighestAddress = 0x4F;

}  // namespace

// Creates both helpers, which the register methods use without checking for null. The default
// addresses belong together: 0x48 moved up one bit is 0x90 for writing, and with bit 0 set 0x91
// for reading.
clsDS1775_v100::clsDS1775_v100() {
    detail::trap("clsDS1775_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        objSupport = std::make_unique<clsSupport_v100>();
        bytDeviceAddress = 0x48;
        bytReadAddress = 0x91;
        bytWriteAddress = 0x90;
    });
}

// Both helpers are released by hand so that they are gone before the shared form is unloaded; left
// to the members' own destruction, that would happen after this body.
clsDS1775_v100::~clsDS1775_v100() {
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

// A value outside the range is refused before any of the three addresses changes. The new address
// is not tried on the bus, so a chip that is not there shows up only at the next transfer.
void clsDS1775_v100::DeviceAddress(std::uint8_t value) {
    detail::trap("clsDS1775_v100: Property Let DeviceAddress", [&] {
        if (value > kHighestAddress || value < kLowestAddress)
            detail::raise(ILLEGAL_DEVICE_ADDRESS);
        bytDeviceAddress = value;
        bytReadAddress = detail::readAddressOf(value);
        bytWriteAddress = detail::writeAddressOf(value);
    });
}

// The pointer byte selects the register, and the repeated start keeps the bus between that write
// and the read. The single byte is answered with NACK, which ends the chip's sending.
std::uint8_t clsDS1775_v100::Register_Configuration() {
    return detail::trap("clsDS1775_v100: Property Get Register_Configuration", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, kConfigurationPointer);
        objBusMaster->RepeatedStartCondition();
        detail::sendAcknowledged(*objBusMaster, bytReadAddress);
        const std::uint8_t configuration = objBusMaster->ReceiveByte_WithMasterNACK();
        objBusMaster->StopCondition();
        return configuration;
    });
}

// Replaces the whole byte. To change one setting and keep the others, the methods below start from
// the value just read.
void clsDS1775_v100::Register_Configuration(std::uint8_t value) {
    detail::trap("clsDS1775_v100: Property Let Register_Configuration", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, kConfigurationPointer);
        detail::sendAcknowledged(*objBusMaster, value);
        objBusMaster->StopCondition();
    });
}

// The raw bytes have to be in the structure before the support object converts it, as they are its
// input. The T_HYST and temperature reads differ only in the pointer.
Temperature_structure clsDS1775_v100::Register_T_OS_Read() {
    return detail::trap("clsDS1775_v100: Register_T_OS_Read", [&] {
        Temperature_structure udtTemperature;
        GenericRegister_Read_DoubleByte(kTOsPointer,
                                        udtTemperature.bytRawTemperatureSensorRegister_MSB,
                                        udtTemperature.bytRawTemperatureSensorRegister_LSB);
        objSupport->TemperatureRegistersToStructureConversion(udtTemperature);
        return udtTemperature;
    });
}

Temperature_structure clsDS1775_v100::Register_T_HYST_Read() {
    return detail::trap("clsDS1775_v100: Register_T_HYST_Read", [&] {
        Temperature_structure udtTemperature;
        GenericRegister_Read_DoubleByte(kTHystPointer,
                                        udtTemperature.bytRawTemperatureSensorRegister_MSB,
                                        udtTemperature.bytRawTemperatureSensorRegister_LSB);
        objSupport->TemperatureRegistersToStructureConversion(udtTemperature);
        return udtTemperature;
    });
}

Temperature_structure clsDS1775_v100::Register_Temperature_Read() {
    return detail::trap("clsDS1775_v100: Register_Temperature_Read", [&] {
        Temperature_structure udtTemperature;
        GenericRegister_Read_DoubleByte(kTemperaturePointer,
                                        udtTemperature.bytRawTemperatureSensorRegister_MSB,
                                        udtTemperature.bytRawTemperatureSensorRegister_LSB);
        objSupport->TemperatureRegistersToStructureConversion(udtTemperature);
        return udtTemperature;
    });
}

// The support object encodes the temperature, in the unit the flag names, before the bus is used,
// so an error there leaves the register as it was. No pause follows the write.
void clsDS1775_v100::Register_T_OS_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius) {
    detail::trap("clsDS1775_v100: Register_T_OS_Write", [&] {
        std::uint8_t msb = 0, lsb = 0;
        objSupport->TemperatureToRegistersConversion(dblTemperature, blnTemperatureUnitIsCelsius,
                                                     msb, lsb);
        GenericRegister_Write_DoubleByte(kTOsPointer, msb, lsb);
    });
}

// The same steps as Register_T_OS_Write, aimed at the T_HYST register.
void clsDS1775_v100::Register_T_HYST_Write(double dblTemperature,
                                           bool blnTemperatureUnitIsCelsius) {
    detail::trap("clsDS1775_v100: Register_T_HYST_Write", [&] {
        std::uint8_t msb = 0, lsb = 0;
        objSupport->TemperatureToRegistersConversion(dblTemperature, blnTemperatureUnitIsCelsius,
                                                     msb, lsb);
        GenericRegister_Write_DoubleByte(kTHystPointer, msb, lsb);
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

// The resolution sits in bits 5 and 6 of the configuration, and the remaining bits are written
// back as read. The four public methods above pass a fixed value each.
void clsDS1775_v100::SetConversionResolution(CONVERSION_RESOLUTION bytResolution) {
    detail::trap("clsDS1775_v100: SetConversionResolution", [&] {
        // An enum can hold other numbers through a cast. A larger value would spill into bit 7
        // when shifted, so it is refused before the chip is read.
        if (bytResolution < NINE_BITS || bytResolution > TWELVE_BITS)
            detail::raise(ILLEGAL_CONVERSION_RESOLUTION);
        auto c = static_cast<std::uint8_t>(Register_Configuration() & 0x9F);  // clear R1 R0
        // The enumerators serve directly as the field's value. With 3 and a cleared byte of 0x18,
        // 3 << 5 is 0x60 and the result is 0x78.
        c = static_cast<std::uint8_t>(c | (bytResolution << 5));
        Register_Configuration(c);
    });
}

// The getter's transaction is complete before the setter's begins, because its result is the
// setter's argument. If the read fails, nothing is written. The other single-bit methods work the
// same way.
void clsDS1775_v100::ConfigurationBit_SD_Clear() {
    detail::trap("clsDS1775_v100: ConfigurationBit_SD_Clear", [&] {
        // 0xFE keeps all bits but bit 0: 0x61 becomes 0x60. If the bit is already clear, the same
        // byte is still written back.
        Register_Configuration(static_cast<std::uint8_t>(Register_Configuration() & 0xFE));
    });
}

void clsDS1775_v100::ConfigurationBit_SD_Set() {
    detail::trap("clsDS1775_v100: ConfigurationBit_SD_Set", [&] {
        Register_Configuration(static_cast<std::uint8_t>(Register_Configuration() | 0x01));
    });
}

void clsDS1775_v100::ConfigurationBit_TM_Set() {
    detail::trap("clsDS1775_v100: ConfigurationBit_TM_Set", [&] {
        // Sets bit 1 and leaves the rest: 0x60 becomes 0x62.
        Register_Configuration(static_cast<std::uint8_t>(Register_Configuration() | 0x02));
    });
}

void clsDS1775_v100::ConfigurationBit_POL_Set() {
    detail::trap("clsDS1775_v100: ConfigurationBit_POL_Set", [&] {
        // Sets bit 2 and leaves the rest: 0x60 becomes 0x64.
        Register_Configuration(static_cast<std::uint8_t>(Register_Configuration() | 0x04));
    });
}

void clsDS1775_v100::ConfigurationBit_TM_Clear() {
    detail::trap("clsDS1775_v100: ConfigurationBit_TM_Clear", [&] {
        // 0xFD clears bit 1 only: 0x66 becomes 0x64.
        Register_Configuration(static_cast<std::uint8_t>(Register_Configuration() & 0xFD));
    });
}

void clsDS1775_v100::ConfigurationBit_POL_Clear() {
    detail::trap("clsDS1775_v100: ConfigurationBit_POL_Clear", [&] {
        // 0xFB clears bit 2 only: 0x66 becomes 0x62.
        Register_Configuration(static_cast<std::uint8_t>(Register_Configuration() & 0xFB));
    });
}

FAULT_TOLERANCE_COUNT clsDS1775_v100::FaultToleranceCount() {
    return detail::trap("clsDS1775_v100: Property Get FaultToleranceCount", [&] {
        // Indexed by the two-bit field, so the order matters. It must agree with the bits that the
        // setter below writes.
        constexpr FAULT_TOLERANCE_COUNT kByField[4] = {ONE, TWO, FOUR, SIX};
        // The mask keeps the index within 0 to 3, whatever the other bits hold. A configuration of
        // 0x18 gives 3, which is SIX.
        return kByField[(Register_Configuration() >> 3) & 0x03];
    });
}

// Changes bits 3 and 4 only. With a configuration of 0x78, TWO first clears it to 0x60 and then
// makes it 0x68.
void clsDS1775_v100::FaultToleranceCount(FAULT_TOLERANCE_COUNT value) {
    detail::trap("clsDS1775_v100: Property Let FaultToleranceCount", [&] {
        auto c = static_cast<std::uint8_t>(Register_Configuration() & 0xE7);  // clear F1 F0
        switch (value) {
            case ONE:
                // ONE is the field value 0, which the mask has already produced.
                break;
            case TWO:
                c |= 0x08;
                break;
            case FOUR:
                c |= 0x10;
                break;
            case SIX:
                c |= 0x18;
                break;
            default:
                // The configuration has been read by now but not written, so an illegal count
                // leaves the chip's setting unchanged.
                detail::raise(ILLEGAL_FAULT_TOLERANCE_COUNT);
        }
        Register_Configuration(c);
    });
}

// Both outputs stay untouched if the chip fails to acknowledge an address or the pointer, as they
// are assigned only after those bytes.
void clsDS1775_v100::GenericRegister_Read_DoubleByte(std::uint8_t bytPointer,
                                                     std::uint8_t& bytFirstByte,
                                                     std::uint8_t& bytSecondByte) {
    detail::trap("clsDS1775_v100: GenericRegister_Read_DoubleByte", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, bytPointer);
        objBusMaster->RepeatedStartCondition();
        detail::sendAcknowledged(*objBusMaster, bytReadAddress);
        // ACK requests the second byte and NACK refuses a third. The temperature methods pass
        // their MSB first, matching the order on the wire.
        bytFirstByte = objBusMaster->ReceiveByte_WithMasterACK();
        bytSecondByte = objBusMaster->ReceiveByte_WithMasterNACK();
        objBusMaster->StopCondition();
    });
}

// Pointer and data go out in one transaction, with the MSB first for temperatures. A byte that is
// not acknowledged ends it at once, so the bytes after it are not sent.
void clsDS1775_v100::GenericRegister_Write_DoubleByte(std::uint8_t bytPointer,
                                                      std::uint8_t bytFirstByte,
                                                      std::uint8_t bytSecondByte) {
    detail::trap("clsDS1775_v100: GenericRegister_Write_DoubleByte", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, bytPointer);
        detail::sendAcknowledged(*objBusMaster, bytFirstByte);
        detail::sendAcknowledged(*objBusMaster, bytSecondByte);
        objBusMaster->StopCondition();
    });
}

}  // namespace kalo

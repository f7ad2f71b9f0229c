/*
 * Drives a DS1631 thermometer by spelling out each I2C transaction on a bus master that the object
 * owns. The register methods go through two generic two-byte transfers, and separate helpers
 * convert between register bytes and temperatures. Each transaction uses the read and write
 * addresses that the DeviceAddress setter keeps in step with the device address. Bytes go out
 * through sendAcknowledged, so a silent chip ends the procedure with an error; the reset command
 * is the exception. Writes to the configuration and the two thresholds block the thread while the
 * chip stores them.
 */
#include "kalo/clsDS1631_v100.h"

#include <chrono>
#include <thread>

#include "errors/Trap.h"
#include "kalo/clsVantor_v100.h"
#include "link/frmVantor.h"
#include "bus/SlaveAcknowledge.h"
#include "chips/TemperatureConversions.h"

namespace kalo {

namespace {

// The chip's commands, sent after its write address.
constexpr std::uint8_t kStartConvert = 0x51;
constexpr std::uint8_t kStopConvert = 0x22;
constexpr std::uint8_t kSoftwarePor = 0x54;
constexpr std::uint8_t kAccessConfig = 0xAC;
constexpr std::uint8_t kReadTemperature = 0xAA;
constexpr std::uint8_t kAccessTH = 0xA1;
constexpr std::uint8_t kAccessTL = 0xA2;

// Bit 0 of the configuration register, tested before each configuration write.
constexpr std::uint8_t kOneShotBit = 0x01;

// The 7-bit addresses the setter accepts: eight values that differ only in their low three bits.
constexpr std::uint8_t kLowestAddress = 0x48;
constexpr std::uint8_t kHighestAddress = 0x4F;

// The chip's EEPROM takes up to 10 ms per write; the pause leaves it ample time. It blocks the
// thread: nothing else runs meanwhile.
constexpr std::chrono::milliseconds kEepromWritePause{100};

// Called after the stop condition of a write, so that the next transaction does not reach a chip
// still busy storing.
void pauseAfterEepromWrite() {
    std::this_thread::sleep_for(kEepromWritePause);
}

}  // namespace

// Starts at the lowest address. The two bus addresses are the device address moved up one bit,
// with bit 0 set for reading: 0x48 gives 0x90 for writing and 0x91 for reading.
clsDS1631_v100::clsDS1631_v100() {
    detail::trap("clsDS1631_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        bytDeviceAddress = 0x48;
        bytReadAddress = 0x91;
        bytWriteAddress = 0x90;
    });
}

// The bus master is released by hand because members are otherwise destroyed only after the
// destructor's body, which would be after the shared form is unloaded.
clsDS1631_v100::~clsDS1631_v100() {
    detail::clearErrors([&] { objBusMaster.reset(); });
    detail::unloadSharedForm();
}

std::uint8_t clsDS1631_v100::DeviceAddress() const {
    return detail::trap("clsDS1631_v100: Property Get DeviceAddress",
                        [&] { return bytDeviceAddress; });
}

// The range is checked before anything is stored, so a refused value leaves all three addresses as
// they were. They must change together: a register read uses both the write and the read address.
// Nothing is sent to the chip here.
void clsDS1631_v100::DeviceAddress(std::uint8_t value) {
    detail::trap("clsDS1631_v100: Property Let DeviceAddress", [&] {
        if (value > kHighestAddress || value < kLowestAddress)
            detail::raise(ILLEGAL_DEVICE_ADDRESS);
        bytDeviceAddress = value;
        bytReadAddress = detail::readAddressOf(value);
        bytWriteAddress = detail::writeAddressOf(value);
    });
}

// Returns as soon as the chip has acknowledged the command, without waiting for a conversion to
// finish. A temperature read directly afterwards may therefore still give an earlier result.
void clsDS1631_v100::TemperatureConversion_Start() {
    detail::trap("clsDS1631_v100: TemperatureConversion_Start", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, kStartConvert);
        objBusMaster->StopCondition();
    });
}

void clsDS1631_v100::TemperatureConversion_Stop() {
    detail::trap("clsDS1631_v100: TemperatureConversion_Stop", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, kStopConvert);
        objBusMaster->StopCondition();
    });
}

// The command is written first to select the register; the repeated start then turns the bus round
// for reading without releasing it in between.
std::uint8_t clsDS1631_v100::Register_Configuration() {
    return detail::trap("clsDS1631_v100: Property Get Register_Configuration", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, kAccessConfig);
        objBusMaster->RepeatedStartCondition();
        detail::sendAcknowledged(*objBusMaster, bytReadAddress);
        // The NACK tells the chip that no further byte is wanted, so that it lets go of the data
        // line before the stop condition.
        const std::uint8_t configuration = objBusMaster->ReceiveByte_WithMasterNACK();
        objBusMaster->StopCondition();
        return configuration;
    });
}

// With the 1SHOT bit set in the chip this takes four transactions: read, stop, write and start.
// With it clear there are two, the read and the write. In both cases the caller is held for at
// least the 100 ms pause.
void clsDS1631_v100::Register_Configuration(std::uint8_t value) {
    detail::trap("clsDS1631_v100: Property Let Register_Configuration", [&] {
        // Whether conversions are stopped around the write depends on the chip's present 1SHOT
        // bit, not on the new value.
        const bool conversionsStopped = (Register_Configuration() & kOneShotBit) == kOneShotBit;
        if (conversionsStopped) TemperatureConversion_Stop();
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, kAccessConfig);
        detail::sendAcknowledged(*objBusMaster, value);
        objBusMaster->StopCondition();
        // The pause comes before conversions are started again, so the start command does not
        // arrive during the EEPROM write.
        pauseAfterEepromWrite();
        if (conversionsStopped) TemperatureConversion_Start();
    });
}

// The two raw bytes are read straight into the structure, and the conversion then works from them,
// so the read has to come first. The other two temperature reads follow the same path with their
// own commands.
Temperature_structure clsDS1631_v100::Register_TH_Read() {
    return detail::trap("clsDS1631_v100: Register_TH_Read", [&] {
        Temperature_structure udtTemperature;
        GenericRegister_Read_DoubleByte(kAccessTH,
                                        udtTemperature.bytRawTemperatureSensorRegister_MSB,
                                        udtTemperature.bytRawTemperatureSensorRegister_LSB);
        TemperatureRegistersToStructureConversion(udtTemperature);
        return udtTemperature;
    });
}

Temperature_structure clsDS1631_v100::Register_TL_Read() {
    return detail::trap("clsDS1631_v100: Register_TL_Read", [&] {
        Temperature_structure udtTemperature;
        GenericRegister_Read_DoubleByte(kAccessTL,
                                        udtTemperature.bytRawTemperatureSensorRegister_MSB,
                                        udtTemperature.bytRawTemperatureSensorRegister_LSB);
        TemperatureRegistersToStructureConversion(udtTemperature);
        return udtTemperature;
    });
}

// Only the address must be acknowledged. The command goes out through the bus master directly,
// because sendAcknowledged would answer a NACK with a bus reset and an error.
void clsDS1631_v100::SoftwarePowerOnReset() {
    detail::trap("clsDS1631_v100: SoftwarePowerOnReset", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        // The chip may reset before it acknowledges the command, so its answer tells nothing.
        static_cast<void>(objBusMaster->SendByte_WithSlave_ACK_Check(kSoftwarePor));
        // Sent whether or not the command was acknowledged, so the bus is released in both cases.
        objBusMaster->StopCondition();
    });
}

// Fetches the latest stored result and starts no conversion itself; that is the job of
// TemperatureConversion_Start.
Temperature_structure clsDS1631_v100::Register_Temperature_Read() {
    return detail::trap("clsDS1631_v100: Register_Temperature_Read", [&] {
        Temperature_structure udtTemperature;
        GenericRegister_Read_DoubleByte(kReadTemperature,
                                        udtTemperature.bytRawTemperatureSensorRegister_MSB,
                                        udtTemperature.bytRawTemperatureSensorRegister_LSB);
        TemperatureRegistersToStructureConversion(udtTemperature);
        return udtTemperature;
    });
}

// The temperature is encoded before the bus is used, so an error raised by the conversion leaves
// the chip's register unchanged. The flag tells the encoder which unit dblTemperature is in. The
// call then blocks for the EEPROM pause.
void clsDS1631_v100::Register_TH_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius) {
    detail::trap("clsDS1631_v100: Register_TH_Write", [&] {
        std::uint8_t msb = 0, lsb = 0;
        TemperatureToRegistersConversion(dblTemperature, blnTemperatureUnitIsCelsius, msb, lsb);
        GenericRegister_Write_DoubleByte(kAccessTH, msb, lsb);
        pauseAfterEepromWrite();
    });
}

// Works as Register_TH_Write does, including the pause, with the command for the other threshold.
void clsDS1631_v100::Register_TL_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius) {
    detail::trap("clsDS1631_v100: Register_TL_Write", [&] {
        std::uint8_t msb = 0, lsb = 0;
        TemperatureToRegistersConversion(dblTemperature, blnTemperatureUnitIsCelsius, msb, lsb);
        GenericRegister_Write_DoubleByte(kAccessTL, msb, lsb);
        pauseAfterEepromWrite();
    });
}

// The output bytes are assigned only after the chip has acknowledged both addresses and the
// command, so after a missing acknowledge they keep their former values.
void clsDS1631_v100::GenericRegister_Read_DoubleByte(std::uint8_t bytCommand,
                                                     std::uint8_t& bytFirstByte,
                                                     std::uint8_t& bytSecondByte) {
    detail::trap("clsDS1631_v100: GenericRegister_Read_DoubleByte", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, bytCommand);
        objBusMaster->RepeatedStartCondition();
        detail::sendAcknowledged(*objBusMaster, bytReadAddress);
        // The ACK asks for another byte and the NACK after the second ends the transfer. The
        // callers pass the MSB first, which is the order in which the chip sends a temperature.
        bytFirstByte = objBusMaster->ReceiveByte_WithMasterACK();
        bytSecondByte = objBusMaster->ReceiveByte_WithMasterNACK();
        objBusMaster->StopCondition();
    });
}

// Sends the bytes in the order given, MSB first for temperatures. It does not wait for the chip to
// store them: callers that write EEPROM registers pause themselves.
void clsDS1631_v100::GenericRegister_Write_DoubleByte(std::uint8_t bytCommand,
                                                      std::uint8_t bytFirstByte,
                                                      std::uint8_t bytSecondByte) {
    detail::trap("clsDS1631_v100: GenericRegister_Write_DoubleByte", [&] {
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        detail::sendAcknowledged(*objBusMaster, bytCommand);
        detail::sendAcknowledged(*objBusMaster, bytFirstByte);
        detail::sendAcknowledged(*objBusMaster, bytSecondByte);
        objBusMaster->StopCondition();
    });
}

void clsDS1631_v100::TemperatureRegistersToStructureConversion(
    Temperature_structure& udtTemperature) {
    detail::trap("clsDS1631_v100: TemperatureRegistersToStructureConversion",
                 [&] { detail::decodeTemperatureRegisters(udtTemperature); });
}

// Returns the two register bytes through its references, in the order in which
// GenericRegister_Write_DoubleByte takes them.
void clsDS1631_v100::TemperatureToRegistersConversion(double dblTemperature,
                                                      bool blnTemperatureIsInCelsius,
                                                      std::uint8_t& bytTemperatureRegister_MSB,
                                                      std::uint8_t& bytTemperatureRegister_LSB) {
    detail::trap("clsDS1631_v100: TemperatureToRegistersConversion", [&] {
        detail::encodeTemperature(dblTemperature, blnTemperatureIsInCelsius,
                                  bytTemperatureRegister_MSB, bytTemperatureRegister_LSB);
    });
}

}  // namespace kalo

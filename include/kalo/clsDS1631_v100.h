#pragma once

#include <cstdint>
#include <memory>

#include "kalo/Export.h"
#include "kalo/modGlobalConstants.h"

namespace kalo {

class clsVantor_v100;

/// One DS1631 digital thermometer and thermostat on the bridge's bus (7-bit address
/// 0x48..0x4F, 0x48 by default). Every operation is one or more complete bus transactions of
/// the chip's command set; nothing is cached, every read goes to the chip.
///
/// Every byte is sent with the slave-acknowledge check. A byte the chip does not acknowledge
/// resets the bus (clsVantor_v100::BusReset) and throws kalo::Error SLAVE_DID_NOT_ACKNOWLEDGE;
/// the rest of the transaction is not sent. Errors of the bus master pass through unchanged.
/// The source of every error is "clsDS1631_v100: " and the operation the caller called.
///
/// Writes to the chip's EEPROM (configuration, TH, TL) are followed by a 100 ms blocking pause.
///
/// The port is opened by the client with clsSerialPort_v100. Destroying an instance closes the
/// shared port for every object on this thread.
class KALO_EXPORT clsDS1631_v100 {
  public:
    clsDS1631_v100();
    ~clsDS1631_v100();
    clsDS1631_v100(const clsDS1631_v100&) = delete;
    clsDS1631_v100& operator=(const clsDS1631_v100&) = delete;

    /// The chip's 7-bit address.
    std::uint8_t DeviceAddress() const;
    /// Selects the chip for the next transaction; no bus traffic. Throws ILLEGAL_DEVICE_ADDRESS
    /// outside 0x48..0x4F and keeps the previous address.
    void DeviceAddress(std::uint8_t value);

    /// Command 0x51: start temperature conversions (one, or continuously, per the 1SHOT bit).
    void TemperatureConversion_Start();
    /// Command 0x22: stop continuous temperature conversions.
    void TemperatureConversion_Stop();

    /// Reads the configuration register (command 0xAC).
    std::uint8_t Register_Configuration();
    /// Writes the configuration register unchanged (command 0xAC), then pauses 100 ms. If the
    /// configuration read from the chip first has bit 0 (1SHOT) set, conversions are stopped
    /// before the write and started again after the pause.
    void Register_Configuration(std::uint8_t value);

    /// Reads the thermostat's upper threshold TH (command 0xA1).
    Temperature_structure Register_TH_Read();
    /// Reads the thermostat's lower threshold TL (command 0xA2).
    Temperature_structure Register_TL_Read();

    /// Command 0x54: software power-on reset. The chip's acknowledge of the command byte is not
    /// checked (that of its address is).
    void SoftwarePowerOnReset();

    /// Reads the temperature register (command 0xAA).
    Temperature_structure Register_Temperature_Read();

    /// Writes TH (command 0xA1), then pauses 100 ms. The temperature is encoded as
    /// clsSupport_v100::TemperatureToRegistersConversion does: clamped to -55..+125 degC.
    void Register_TH_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius);
    /// Writes TL (command 0xA2), then pauses 100 ms.
    void Register_TL_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius);

  private:
    void TemperatureToRegistersConversion(double dblTemperature, bool blnTemperatureIsInCelsius,
                                          std::uint8_t& bytTemperatureRegister_MSB,
                                          std::uint8_t& bytTemperatureRegister_LSB);

    std::unique_ptr<clsVantor_v100> objBusMaster;
    std::uint8_t bytDeviceAddress = 0x48;
    std::uint8_t bytReadAddress = 0x91;
    std::uint8_t bytWriteAddress = 0x90;
};

}  // namespace kalo

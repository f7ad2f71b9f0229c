#pragma once

#include <cstdint>
#include <memory>

#include "kalo/Export.h"
#include "kalo/modGlobalConstants.h"

namespace kalo {

class clsVantor_v100;
class clsSupport_v100;

/// One DS1775 digital thermometer and thermostat on the bridge's bus (7-bit address
/// 0x48..0x4F, 0x48 by default), addressed by register pointers: 0x00 temperature,
/// 0x01 configuration, 0x02 T_HYST, 0x03 T_OS. Nothing is cached: every read goes to the chip,
/// and every setting is a read-modify-write of the configuration register through
/// Register_Configuration(). No operation pauses.
///
/// Every byte is sent with the slave-acknowledge check. A byte the chip does not acknowledge
/// resets the bus (clsVantor_v100::BusReset) and throws kalo::Error SLAVE_DID_NOT_ACKNOWLEDGE;
/// the rest of the transaction is not sent. Errors of the bus master pass through unchanged.
/// The source of every error is "clsDS1775_v100: " and the operation the caller called.
///
/// The port is opened by the client with clsSerialPort_v100. Destroying an instance closes the
/// shared port for every object on this thread.
class KALO_EXPORT clsDS1775_v100 {
  public:
    clsDS1775_v100();
    ~clsDS1775_v100();
    clsDS1775_v100(const clsDS1775_v100&) = delete;
    clsDS1775_v100& operator=(const clsDS1775_v100&) = delete;

    /// The chip's 7-bit address.
    std::uint8_t DeviceAddress() const;
    /// Selects the chip for the next transaction; no bus traffic. Throws ILLEGAL_DEVICE_ADDRESS
    /// outside 0x48..0x4F and keeps the previous address.
    void DeviceAddress(std::uint8_t value);

    /// Reads the configuration register.
    std::uint8_t Register_Configuration();
    /// Writes the configuration register, all eight bits as given.
    void Register_Configuration(std::uint8_t value);

    /// Reads the thermostat's overtemperature threshold T_OS.
    Temperature_structure Register_T_OS_Read();
    /// Reads the thermostat's hysteresis threshold T_HYST.
    Temperature_structure Register_T_HYST_Read();
    /// Reads the temperature register.
    Temperature_structure Register_Temperature_Read();

    /// Writes T_OS. The temperature is encoded as clsSupport_v100::TemperatureToRegistersConversion
    /// does: clamped to -55..+125 degC.
    void Register_T_OS_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius);
    /// Writes T_HYST.
    void Register_T_HYST_Write(double dblTemperature, bool blnTemperatureUnitIsCelsius);

    void SetConversionResolutionTo_9_Bits();
    void SetConversionResolutionTo_10_Bits();
    void SetConversionResolutionTo_11_Bits();
    void SetConversionResolutionTo_12_Bits();
    /// Sets the resolution field (bits 6..5). Throws ILLEGAL_CONVERSION_RESOLUTION for a value
    /// outside the enumeration, before any bus traffic.
    void SetConversionResolution(CONVERSION_RESOLUTION bytResolution);

    /// Shutdown bit SD (bit 0): set stops conversions, clear resumes them.
    void ConfigurationBit_SD_Clear();
    void ConfigurationBit_SD_Set();
    /// Thermostat mode bit TM (bit 1): set is interrupt mode, clear comparator mode.
    void ConfigurationBit_TM_Set();
    /// Output polarity bit POL (bit 2): set makes the thermostat output active high.
    void ConfigurationBit_POL_Set();
    void ConfigurationBit_TM_Clear();
    void ConfigurationBit_POL_Clear();

    /// The fault-tolerance count (bits 4..3) of the configuration read now.
    FAULT_TOLERANCE_COUNT FaultToleranceCount();
    /// Sets the fault-tolerance count. Reads the configuration first; a value other than ONE,
    /// TWO, FOUR or SIX then throws ILLEGAL_FAULT_TOLERANCE_COUNT and writes nothing.
    void FaultToleranceCount(FAULT_TOLERANCE_COUNT value);

  private:
    std::unique_ptr<clsVantor_v100> objBusMaster;
    std::unique_ptr<clsSupport_v100> objSupport;
    std::uint8_t bytDeviceAddress = 0x48;
    std::uint8_t bytReadAddress = 0x91;
    std::uint8_t bytWriteAddress = 0x90;
};

}  // namespace kalo

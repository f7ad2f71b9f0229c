#pragma once

#include <cstdint>

#include "kalo/Export.h"
#include "kalo/modGlobalConstants.h"

namespace kalo {

/// Converts between the two-byte temperature registers of the DS1631 and DS1775 and degrees.
/// The class has no state and never touches the serial link or the bus: use it to decode bytes
/// read with clsVantor_v100 or to prepare bytes to write with it.
class KALO_EXPORT clsSupport_v100 {
  public:
    clsSupport_v100() = default;
    ~clsSupport_v100() = default;
    clsSupport_v100(const clsSupport_v100&) = delete;
    clsSupport_v100& operator=(const clsSupport_v100&) = delete;

    /// Decodes the record's two raw bytes (MSB, LSB) and overwrites its Celsius, Fahrenheit and
    /// text fields; the raw bytes are left as they are. The upper twelve bits are a two's
    /// complement count of 1/16 degC, so 0xFF,0xF8 gives -0.0625 and 0x80,0x00 gives -128.0.
    /// The texts use the format "##0.0###" with the decimal separator of the C locale.
    void TemperatureRegistersToStructureConversion(Temperature_structure& udtTemperature) const;

    /// Encodes a temperature into the register bytes, at 1/256 degC. A Fahrenheit temperature
    /// (blnTemperatureIsInCelsius false) is converted to Celsius first; the result is then clamped
    /// to the chips' range -55..+125 degC (no error) and rounded half to even. Throws kalo::Error
    /// RUNTIME_NOT_A_NUMBER for a NaN, and then writes neither byte.
    void TemperatureToRegistersConversion(double dblTemperature, bool blnTemperatureIsInCelsius,
                                          std::uint8_t& bytTemperatureRegister_MSB,
                                          std::uint8_t& bytTemperatureRegister_LSB) const;
};

}  // namespace kalo

#include "kalo/clsSupport_v100.h"

#include "chips/TemperatureConversions.h"
#include "support/Trap.h"

namespace kalo {

void clsSupport_v100::TemperatureRegistersToStructureConversion(
    Temperature_structure& udtTemperature) const {
    detail::trap("clsSupport_v100: TemperatureRegistersToStructureConversion",
                 [&] { detail::decodeTemperatureRegisters(udtTemperature); });
}

// The result comes back through the two register references, and the flag tells which scale
// dblTemperature is in, so a wrong flag encodes a different temperature.
void clsSupport_v100::TemperatureToRegistersConversion(
    double dblTemperature, bool blnTemperatureIsInCelsius, std::uint8_t& bytTemperatureRegister_MSB,
    std::uint8_t& bytTemperatureRegister_LSB) const {
    detail::trap("clsSupport_v100: TemperatureToRegistersConversion", [&] {
        detail::encodeTemperature(dblTemperature, blnTemperatureIsInCelsius,
                                  bytTemperatureRegister_MSB, bytTemperatureRegister_LSB);
    });
}

}  // namespace kalo

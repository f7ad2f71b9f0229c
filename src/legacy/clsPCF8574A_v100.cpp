#include "kalo/clsPCF8574A_v100.h"

#include "kalo/chips/Catalog.h"
#include "kalo/chips/Pcf8574a.h"
#include "legacy/OnSharedPort.h"
#include "legacy/SlaveAcknowledge.h"
#include "legacy/frmVantor.h"
#include "support/Trap.h"

namespace kalo {

namespace {
using Chip = detail::OnSharedPort<chips::Pcf8574a>;
}

clsPCF8574A_v100::clsPCF8574A_v100() {
    detail::trap("clsPCF8574A_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        bytDeviceAddress = chips::Pcf8574a::type().defaultAddress;
        bytReadAddress = detail::readAddressOf(bytDeviceAddress);
        bytWriteAddress = detail::writeAddressOf(bytDeviceAddress);
    });
}

clsPCF8574A_v100::~clsPCF8574A_v100() {
    detail::clearErrors([&] { objBusMaster.reset(); });
    detail::unloadSharedForm();
}

std::uint8_t clsPCF8574A_v100::DeviceAddress() const {
    return detail::trap("clsPCF8574A_v100: Property Get DeviceAddress",
                        [&] { return bytDeviceAddress; });
}

void clsPCF8574A_v100::DeviceAddress(std::uint8_t value) {
    detail::trap("clsPCF8574A_v100: Property Let DeviceAddress", [&] {
        // Refuses an address outside the inclusive range before a field changes, so the old
        // address stays usable.
        if (value > chips::Pcf8574a::kLastAddress || value < chips::Pcf8574a::kFirstAddress)
            detail::raise(ILLEGAL_DEVICE_ADDRESS);
        bytDeviceAddress = value;
        bytReadAddress = detail::readAddressOf(value);
        bytWriteAddress = detail::writeAddressOf(value);
    });
}

std::uint8_t clsPCF8574A_v100::PCF8574A_Port() {
    return detail::trap("clsPCF8574A_v100: Property Get PCF8574A_Port",
                        [&] { return Chip(*objBusMaster, bytDeviceAddress)->port(); });
}

// The chip has no direction register: a pin to be used as an input must have a 1 written to it, so
// 0xF0 frees pins 4 to 7 for input and pulls pins 0 to 3 low.
void clsPCF8574A_v100::PCF8574A_Port(std::uint8_t value) {
    detail::trap("clsPCF8574A_v100: Property Let PCF8574A_Port",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->port(value); });
}

}  // namespace kalo

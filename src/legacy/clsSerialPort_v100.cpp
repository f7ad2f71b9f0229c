#include "kalo/clsSerialPort_v100.h"

#include "legacy/frmVantor.h"
#include "link/BridgeExchange.h"
#include "support/Trap.h"

namespace kalo {

namespace {

// Opens the shared port with the bridge's line settings.
void CommunicationPort_Setup(std::uint8_t portNumber) {
    detail::trap("clsSerialPort_v100: CommunicationPort_Setup", [&] {
        auto& form = detail::sharedForm();
        form.MSComm1.CommPort(portNumber);
        detail::openBridgeLink(form);
    });
}

}  // namespace

clsSerialPort_v100::clsSerialPort_v100() {
    detail::trap("clsSerialPort_v100: Class_Initialize", [&] {
        bytCommunicationPortNumber = 1;
        detail::switchOffCommunicationsTimeout();
    });
}

clsSerialPort_v100::~clsSerialPort_v100() {
    detail::unloadSharedForm();
}

void clsSerialPort_v100::CommunicationPort_Close() {
    detail::trap("clsSerialPort_v100: CommunicationPort_Close",
                 [] { detail::sharedForm().MSComm1.PortOpen(false); });
}

void clsSerialPort_v100::CommunicationPort_OpenByPortNumber(
    std::uint8_t bytNewCommunicationPortNumber) {
    detail::trap("clsSerialPort_v100: CommunicationPort_OpenByPortNumber", [&] {
        bytCommunicationPortNumber = bytNewCommunicationPortNumber;
        CommunicationPort_Setup(bytCommunicationPortNumber);
    });
}

void clsSerialPort_v100::CommunicationPort_OpenExistingPort() {
    detail::trap("clsSerialPort_v100: CommunicationPort_OpenExistingPort",
                 [&] { CommunicationPort_Setup(bytCommunicationPortNumber); });
}

std::uint8_t clsSerialPort_v100::CommunicationPortNumber() const {
    return detail::trap("clsSerialPort_v100: Property Get CommunicationPortNumber",
                        [&] { return bytCommunicationPortNumber; });
}

void clsSerialPort_v100::CommunicationPortNumber(std::uint8_t value) {
    detail::trap("clsSerialPort_v100: Property Let CommunicationPortNumber", [&] {
        detail::sharedForm().MSComm1.CommPort(value);
        bytCommunicationPortNumber = value;
    });
}

}  // namespace kalo

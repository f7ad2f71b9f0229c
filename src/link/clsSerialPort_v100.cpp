#include "kalo/clsSerialPort_v100.h"

#include "errors/Trap.h"
#include "link/frmVantor.h"

namespace kalo {

namespace {

// Opens the shared port with the bridge's line settings. Modes and sizes are set before the
// port opens, the modem lines and buffer discards after; the first step refused ends it.
void CommunicationPort_Setup(std::uint8_t portNumber) {
    detail::trap("clsSerialPort_v100: CommunicationPort_Setup", [&] {
        auto& port = detail::sharedForm().MSComm1;
        port.CommPort(portNumber);
        port.Settings("115200,N,8,1");
        port.SThreshold(0);
        port.RThreshold(0);
        port.InputMode(1);
        port.Handshaking(0);
        port.EOFEnable(false);
        port.NullDiscard(false);
        port.InputLen(1);
        port.InBufferSize(16);
        port.OutBufferSize(16);
        port.PortOpen(true);
        port.RTSEnable(true);
        port.DTREnable(true);
        port.InBufferCount(0);
        port.OutBufferCount(0);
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
        // Stored before the open, so after a failed open CommunicationPort_OpenExistingPort()
        // tries this same port again.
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
        // The control comes first: if it throws on the new number, the member keeps the old one.
        detail::sharedForm().MSComm1.CommPort(value);
        bytCommunicationPortNumber = value;
    });
}

}  // namespace kalo

#pragma once

#include <cstdint>
#include <string>

#include "kalo/Export.h"

namespace kalo {

/// Opens and closes the calling thread's shared port to the bridge, at 115200 baud, 8N1, no flow
/// control, RTS and DTR asserted. Every object of the library on this thread uses that one port.
///
/// Port numbers start at 1. A number bound with MapCommunicationPort() opens the path bound to
/// it; any other number N opens /dev/ttyS{N-1} (COM{N} on Windows).
///
/// Destroying an instance closes the shared port for every object on this thread.
class KALO_EXPORT clsSerialPort_v100 {
  public:
    clsSerialPort_v100();
    ~clsSerialPort_v100();
    clsSerialPort_v100(const clsSerialPort_v100&) = delete;
    clsSerialPort_v100& operator=(const clsSerialPort_v100&) = delete;

    /// Closes the shared port. Closing a closed port does nothing.
    void CommunicationPort_Close();

    /// Stores the port number, then opens that port with the bridge's line settings.
    void CommunicationPort_OpenByPortNumber(std::uint8_t bytNewCommunicationPortNumber);

    /// Opens the port with the stored number (1 unless another was stored).
    void CommunicationPort_OpenExistingPort();

    /// The number the next open uses.
    std::uint8_t CommunicationPortNumber() const;

    /// Selects the port for the next open; the port is not opened. Refused (and the stored
    /// number kept) for 0 and while the port is open.
    void CommunicationPortNumber(std::uint8_t value);

  private:
    std::uint8_t bytCommunicationPortNumber = 1;
};

/// Binds a port number (1..255) to a device path: a USB adapter such as /dev/ttyUSB0 or
/// /dev/serial/by-id/..., or a pseudo-terminal; or to "usb:SERIAL", the USB adapter with that
/// serial number wherever it is plugged in (looked up at each open; see kalo/SerialPorts.h). The
/// table is shared by every thread of the process and safe to use from several of them; a later
/// call for the same number replaces the binding, and an empty path removes it.
KALO_EXPORT void MapCommunicationPort(std::uint8_t portNumber, const std::string& devicePath);

/// The device path that a port number opens.
KALO_EXPORT std::string CommunicationPortDevicePath(std::uint8_t portNumber);

}  // namespace kalo

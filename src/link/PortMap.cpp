// The process-wide table from port numbers to device paths.

#include <array>
#include <mutex>
#include <shared_mutex>

#include "kalo/clsSerialPort_v100.h"
#include "link/DevicePathResolution.h"
#include "link/PortMap.h"
#include "support/Trap.h"

namespace kalo {

namespace {

struct PortTable {
    // Lookups share the lock; binding a path takes it exclusively.
    std::shared_mutex mutex;
    // Indexed directly by port number: 256 slots cover every uint8_t value, so no bounds check is
    // needed. An empty string marks an unbound port.
    std::array<std::string, 256> paths;
};

PortTable& table() {
    static PortTable instance;
    return instance;
}

}  // namespace

void MapCommunicationPort(std::uint8_t portNumber, const std::string& devicePath) {
    detail::trap("kalo: MapCommunicationPort", [&] {
        if (portNumber == 0)
            detail::raise(SERIAL_INVALID_PORT_NUMBER,
                          "Invalid port number 0: port numbers are 1 to 255");
        if (devicePath.find('\0') != std::string::npos)
            detail::raise(SERIAL_INVALID_SETTING, "Invalid device path: it holds a NUL character");
        // Only the bare prefix is refused here. A full usb:SERIAL is stored as text, without
        // checking that such an adapter is plugged in.
        if (devicePath == detail::kUsbSerialPrefix)
            detail::raise(SERIAL_INVALID_SETTING,
                          "Invalid device \"usb:\": give the adapter's serial number, usb:SERIAL");
        std::unique_lock lock(table().mutex);
        // Replaces an earlier binding; an empty path removes it, and the port falls back to its
        // default device.
        table().paths[portNumber] = devicePath;
    });
}

std::string CommunicationPortDevicePath(std::uint8_t portNumber) {
    return detail::trap("kalo: CommunicationPortDevicePath", [&] {
        if (portNumber == 0)
            detail::raise(SERIAL_INVALID_PORT_NUMBER,
                          "Invalid port number 0: port numbers are 1 to 255");
        return detail::devicePathForPort(portNumber);
    });
}

namespace detail {

// Expects a port from 1 up; the public lookup refuses 0 before calling.
std::string devicePathForPort(std::uint8_t port) {
    {
        std::shared_lock lock(table().mutex);
        const std::string& bound = table().paths[port];
        // Returns a copy made while the lock is still held, since bound refers into the table and
        // another thread may rebind the port afterwards.
        if (!bound.empty()) return bound;
    }
#if defined(_WIN32)
    // Port numbers are COM port numbers there, as the bridge's first programs had them.
    return "COM" + std::to_string(port);
#else
    // Device numbers start at 0: port 1 is /dev/ttyS0 and port 255 is /dev/ttyS254.
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

}  // namespace detail

}  // namespace kalo
